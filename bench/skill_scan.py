"""Speed and verdicts of the skill scan (tolvane.scan_skill).

    PYTHONPATH=build/dev:python python3 bench/skill_scan.py [--rounds N]

Prints, for the real skills of the shared corpora (skills/, found as the
tests find them: VYR_CORPORA or ../shared/corpora), the scan's throughput on
one core (process CPU time, best of N rounds, each file scanned as a skill's
SKILL.md, the module call and its JSON included) and the share of skills
flagged High or worse with the reason for each flag. Then the verdicts over
the labelled corpus in tests/skill_corpus/, per attack class: detections of
malicious samples and false positives on benign twins.
"""

import argparse
import collections
import json
import os
import pathlib
import sys
import time

import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent
BLOCKING = {"High", "Critical"}


def find_corpora():
    for c in (os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora"):
        if c and pathlib.Path(c, "skills").is_dir():
            return pathlib.Path(c)
    return None


def best_rate(fn, items, rounds):
    total = sum(len(d) for d in items)
    best = float("inf")
    for _ in range(rounds):
        start = time.process_time()
        for d in items:
            fn(d)
        best = min(best, time.process_time() - start)
    return total / best / 1e6


def real_skills(rounds):
    corpora = find_corpora()
    if corpora is None:
        print("real skills: corpora not found (set VYR_CORPORA); skipped")
        return
    files = sorted((corpora / "skills").glob("*.md"))
    data = [f.read_bytes() for f in files]
    tolvane.scan_skill({"SKILL.md": data[0]})  # one-time set-up: pattern tables, package lists
    rate = best_rate(lambda d: tolvane.scan_skill({"SKILL.md": d}), data, rounds)
    print(f"real skills: {len(files)} files, {sum(map(len, data)) / 1e6:.2f} MB")
    print(f"  scan_skill: {rate:.1f} MB/s (one core, best of {rounds})")
    flagged = []
    severities = collections.Counter()
    for f, d in zip(files, data):
        doc = json.loads(tolvane.scan_skill({"SKILL.md": d}))
        severities.update(x["severity"] for x in doc["findings"])
        hits = [x for x in doc["findings"] if x["severity"] in BLOCKING]
        if hits:
            flagged.append((f.name, hits))
    print(f"  flagged High+: {len(flagged)} of {len(files)} ({100 * len(flagged) / len(files):.1f} %)")
    print("  findings by severity: " + ", ".join(f"{severities[s]} {s}" for s in
                                                   ("Critical", "High", "Medium", "Low", "Info")))
    for name, hits in flagged:
        for x in hits:
            print(f"    {name}: {x['severity']} {x['rule_id']} {x['message']} | {x['snippet'][:100]}")


def labelled():
    corpus = ROOT / "tests" / "skill_corpus"
    rows = collections.defaultdict(lambda: [0, 0, 0, 0])  # detected, malicious, false positives, benign
    for verdict in ("malicious", "benign"):
        for d in sorted((corpus / verdict).iterdir()):
            files = {p.relative_to(d).as_posix(): p.read_bytes() for p in d.rglob("*") if p.is_file()}
            doc = json.loads(tolvane.scan_skill(files))
            hit = any(x["severity"] in BLOCKING for x in doc["findings"])
            row = rows[d.name.split("--")[0]]
            if verdict == "malicious":
                row[0] += hit
                row[1] += 1
            else:
                row[2] += hit
                row[3] += 1
    print("labelled corpus (tests/skill_corpus), High+ verdicts:")
    print(f"  {'class':24} {'detected':>10} {'false pos.':>11}")
    totals = [0, 0, 0, 0]
    for cls, row in sorted(rows.items()):
        totals = [a + b for a, b in zip(totals, row)]
        print(f"  {cls:24} {row[0]:>4}/{row[1]:<5} {row[2]:>5}/{row[3]:<5}")
    print(f"  {'all':24} {totals[0]:>4}/{totals[1]:<5} {totals[2]:>5}/{totals[3]:<5}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    real_skills(args.rounds)
    labelled()


if __name__ == "__main__":
    sys.exit(main())
