"""The real skills of the shared corpora through `vyr scan`'s input paths.

    PYTHONPATH=build/dev:python python3 bench/skill_inputs.py [--rounds N]

The corpus holds each skill as one Markdown file. This lays them out as a
folder of skill folders (<name>/SKILL.md, copies in a temporary folder) and
times, best of N rounds of wall-clock time for the whole command:

  named    vyr scan --json FILE...      every file named on the command line
  walked   vyr scan --json FOLDER       the walker finds the skill folders
  located  vyr scan --rules document FOLDER
                                        the document scan with locations

then prints what the walked scan found: files, statuses, findings by
severity, and anything reported on standard error.
"""

import argparse
import collections
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import corpora

ROOT = pathlib.Path(__file__).resolve().parent.parent


def find_corpora():
    return corpora.find("skills")


def vyr(*args):
    return subprocess.run([sys.executable, "-m", "vyr_cli", *map(str, args)], capture_output=True, text=True)


def best(rounds, *args):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        proc = vyr(*args)
        times.append(time.perf_counter() - start)
    return min(times), proc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    corpora = find_corpora()
    if corpora is None:
        print("no corpora (set VYR_CORPORA or put them in ../shared/corpora)")
        return
    sources = sorted((corpora / "skills").glob("*.md"))
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp, "skills")
        for src in sources:
            folder = tree / src.stem
            folder.mkdir(parents=True)
            shutil.copyfile(src, folder / "SKILL.md")
        named, _ = best(args.rounds, "scan", "--json", *sources)
        walked, proc = best(args.rounds, "scan", "--json", tree)
        located, located_proc = best(args.rounds, "scan", "--rules", "document", tree)
    doc = json.loads(proc.stdout)
    statuses = collections.Counter(f["status"] for f in doc["files"])
    print(f"{len(sources)} skills, {sum(s.stat().st_size for s in sources) / 1e6:.1f} MB")
    print(f"named   {named:6.2f} s   vyr scan --json FILE...")
    print(f"walked  {walked:6.2f} s   vyr scan --json FOLDER ({walked / named:.2f}x named)")
    print(f"located {located:6.2f} s   vyr scan --rules document FOLDER")
    print(f"walked scan: exit {proc.returncode}, files {dict(statuses)}, findings {doc['summary']['by_severity']}, "
          f"flagged skills {len({f['file'] for f in doc['findings'] if f['severity'] in ('High', 'Critical')})}")
    print(f"located scan: exit {located_proc.returncode}, last line: {located_proc.stdout.splitlines()[-1]}")
    for name, p in (("walked", proc), ("located", located_proc)):
        lines = p.stderr.splitlines()
        print(f"{name} stderr: {len(lines)} lines" + "".join(f"\n  {line}" for line in lines[:10]))


if __name__ == "__main__":
    main()
