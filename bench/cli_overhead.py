"""What the `vyr` command costs beyond the module call it wraps: for each
command, the peak memory (maximum resident set) and the wall time of

  call    a Python process that reads the input file and calls the tolvane
          function once (the result is dropped),
  module  the same, then writing the result to a file as UTF-8 (what any
          program that uses the result must do at least), and
  cli     `python -m vyr_cli ...` on the same file, writing its output to a
          file with -o (migrate-syntax --stdout to /dev/null),

each in a fresh process, best of --runs. The goal is cli/module within 1.5
for memory and 1.2 for time on inputs of 100 MB. The inputs are generated in
a child process, so that this one stays small: a child's peak memory counts
the parent's pages it was forked from.

    PYTHONPATH=build/dev:python python3 bench/cli_overhead.py --mb 100
    PYTHONPATH=build/dev:python python3 bench/cli_overhead.py --mb 10 parse infer
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gen_doc import generate  # noqa: E402

MB = 1024 * 1024

# name -> (input kind, module call on `text`, vyr arguments before the input)
CASES = {
    "parse": ("vyr", "tolvane.parse(text)", ["parse"]),
    "compile-html": ("vyr", "tolvane.compile(text, 'html')", ["compile", "-f", "html"]),
    "compile-md": ("vyr", "tolvane.compile(text, 'md')", ["compile", "-f", "md"]),
    "render-lml": ("json", "tolvane.render(text, 'lml')", ["render", "-f", "lml"]),
    "import-md": ("md", "tolvane.import_markdown(text)", ["import"]),
    "import-html": ("html", "tolvane.import_html(text)", ["import"]),
    "lint": ("vyr", "tolvane.lint(text)", ["lint"]),
    "scan": ("vyr", "tolvane.scan(text)", ["scan"]),
    "infer": ("vyr", "tolvane.infer(text)", ["infer"]),
    "infer-json": ("vyr", "tolvane.infer(text)", ["infer", "--json"]),
    "hash": ("vyr", "tolvane.hash_skill(text)", ["hash"]),
    "export-skill": ("vyr", "tolvane.export_skill_md(text)", ["export-skill"]),
    "migrate": ("vyr", "tolvane.migrate_syntax(text)", ["migrate-syntax", "--stdout"]),
}
SUFFIX = {"vyr": ".vyr", "json": ".json", "md": ".md", "html": ".html"}


def measure(command, stdout=subprocess.DEVNULL):
    """(peak resident MB, seconds) of one run of `command`."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read()
    proc.stderr.close()
    if proc.returncode not in (0, 1):
        raise SystemExit(f"{' '.join(command)} failed ({proc.returncode}): {err.decode(errors='replace')}")
    return usage.ru_maxrss / 1024, seconds


def best(command, runs, stdout=subprocess.DEVNULL):
    results = [measure(command, stdout) for _ in range(runs)]
    return min(r[0] for r in results), min(r[1] for r in results)


def write_inputs(folder, size, kinds):
    """{kind: path} of one generated source and the other kinds made from it."""
    import tolvane

    source = generate(size)
    make = {"vyr": lambda text: text, "json": tolvane.parse, "md": lambda text: tolvane.compile(text, "md"),
            "html": lambda text: tolvane.compile(text, "html")}
    inputs = {}
    for kind in sorted(kinds):
        inputs[kind] = os.path.join(folder, "input" + SUFFIX[kind])
        with open(inputs[kind], "w", encoding="utf-8") as f:
            f.write(make[kind](source))
    return inputs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mb", type=float, default=100, help="input size in MB (default 100)")
    ap.add_argument("--runs", type=int, default=1, help="runs of each, best taken (default 1)")
    ap.add_argument("cases", nargs="*", metavar="CASE", help="cases to run (default all): " + ", ".join(CASES))
    args = ap.parse_args()
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        ap.error(f"unknown case: {', '.join(unknown)}")

    cases = args.cases or list(CASES)
    with tempfile.TemporaryDirectory(prefix="vyr-cli-bench-") as tmp:
        kinds = sorted({CASES[c][0] for c in cases})
        subprocess.run([sys.executable, __file__, "--write-inputs", tmp, str(int(args.mb * MB)), *kinds],
                       check=True)
        inputs = {kind: os.path.join(tmp, "input" + SUFFIX[kind]) for kind in kinds}
        out = os.path.join(tmp, "out")
        print(f"vyr command against its module call, {args.mb:g} MB of generated source, best of {args.runs}")
        print(f"{'case':14} {'input MB':>9} {'module MB':>10} {'cli MB':>8} {'ratio':>6}   "
              f"{'call s':>7} {'module s':>9} {'cli s':>7} {'ratio':>6}")
        for name in cases:
            kind, call, vyr_args = CASES[name]
            path = inputs[kind]
            program = f"import sys, tolvane\ntext = open(sys.argv[1], encoding='utf-8').read()\nresult = {call}\n"
            only_call = [sys.executable, "-c", program, path]
            module = [sys.executable, "-c", program + "open(sys.argv[2], 'w', encoding='utf-8').write(str(result))\n",
                      path, out]
            cli = [sys.executable, "-m", "vyr_cli", *vyr_args, path]
            if name != "migrate":  # the others write their result with -o
                cli += ["-o", out]
            _, call_time = best(only_call, args.runs)
            m_mem, m_time = best(module, args.runs)
            c_mem, c_time = best(cli, args.runs)
            print(f"{name:14} {os.path.getsize(path) / MB:9.1f} {m_mem:10.0f} {c_mem:8.0f} {c_mem / m_mem:6.2f}   "
                  f"{call_time:7.2f} {m_time:9.2f} {c_time:7.2f} {c_time / m_time:6.2f}", flush=True)
            if os.path.exists(out):
                os.unlink(out)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--write-inputs"]:
        write_inputs(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    else:
        main()
