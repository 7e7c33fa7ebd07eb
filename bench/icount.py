"""Instruction counts of each operation under callgrind: repeatable figures
for profiling work on a shared, noisy machine (wall-clock time is not).

    PYTHONPATH=build/dev:python python3 bench/icount.py [OP ...] [--mb 1] [--keep DIR]

Each operation runs once, in a fresh interpreter under
`valgrind --tool=callgrind`, on the generated document (bench/gen_doc.py) or
the input made from it (its Markdown, HTML or JSON IR). Only the module
function's own call is counted (--toggle-collect on the binding's entry),
so interpreter start-up and input generation are left out. Prints the
instructions per input byte; --keep saves the callgrind files for
callgrind_annotate.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

OPS = {
    "parse": ("vyr", "parse", "tolvane.parse(s)"),
    "html": ("vyr", "compile", "tolvane.compile(s, 'html')"),
    "markdown": ("vyr", "compile", "tolvane.compile(s, 'markdown')"),
    "vyr": ("vyr", "compile", "tolvane.compile(s, 'vyr')"),
    "lml": ("vyr", "compile", "tolvane.compile(s, 'lml')"),
    "lml-conservative": ("vyr", "compile", "tolvane.compile(s, 'lml-conservative')"),
    "lml-moderate": ("vyr", "compile", "tolvane.compile(s, 'lml-moderate')"),
    "lml-aggressive": ("vyr", "compile", "tolvane.compile(s, 'lml-aggressive')"),
    "lml-compact": ("vyr", "compile", "tolvane.compile(s, 'lml-compact')"),
    "render-html": ("ir", "render", "tolvane.render(s, 'html')"),
    "lint": ("vyr", "lint", "tolvane.lint(s)"),
    "scan": ("vyr", "scan", "tolvane.scan(s)"),
    "infer": ("vyr", "infer", "tolvane.infer(s)"),
    "import_markdown": ("md", "import_markdown", "tolvane.import_markdown(s)"),
    "import_html": ("html", "import_html", "tolvane.import_html(s)"),
    "clean_html": ("html", "clean_html", "tolvane.clean_html(s)"),
    "skill": ("skill", "sign_skill", "tolvane.sign_skill(s, tolvane.generate_keypair()[0])"),
}

CHILD = """
import sys
sys.path[:0] = %r
import tolvane
s = open(%r, encoding="utf-8").read()
%s
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("ops", nargs="*", choices=sorted(OPS) + [[]], default=[])
    ap.add_argument("--mb", type=float, default=1.0)
    ap.add_argument("--keep", help="save callgrind.out.<op> files here")
    args = ap.parse_args()
    if not shutil.which("valgrind"):
        sys.exit("valgrind not found")
    sys.path.insert(0, str(HERE))
    import tolvane
    from gen_doc import generate
    from run import typical_skill

    vyr = generate(int(args.mb * 1e6))
    inputs = {"vyr": vyr, "ir": tolvane.parse(vyr), "md": tolvane.compile(vyr, "markdown"),
              "html": tolvane.compile(vyr, "html"), "skill": typical_skill()}
    # The interpreter itself, not a launcher script that valgrind would not follow.
    python = os.path.realpath(sys.executable)
    with tempfile.TemporaryDirectory() as d:
        for key, text in inputs.items():
            pathlib.Path(d, key).write_text(text, encoding="utf-8")
        for op in args.ops or list(OPS):
            key, fn, expr = OPS[op]
            out = os.path.join(args.keep or d, "callgrind.out." + op)
            code = CHILD % (sys.path, os.path.join(d, key), expr)
            run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                  "--toggle-collect=*py_%s*" % fn, python, "-c", code],
                                 capture_output=True, text=True)
            m = re.search(r"Collected : (\d+)", run.stderr)
            if run.returncode != 0 or not m:
                print("%-16s failed: %s" % (op, run.stderr.strip().splitlines()[-1:]))
                continue
            n = int(m.group(1))
            size = len(inputs[key].encode())
            print("%-16s %14s instructions  %7.1f per input byte" % (op, format(n, ","), n / size), flush=True)


if __name__ == "__main__":
    main()
