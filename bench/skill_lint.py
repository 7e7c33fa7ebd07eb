"""How the real skills fare under the format checks (tolvane.lint_skill).

    PYTHONPATH=build/dev:python python3 bench/skill_lint.py [--rounds N] [--show RULE]

Reads every skill of the shared corpora (skills/, found as the tests find
them: VYR_CORPORA or ../shared/corpora). Each file there is one skill's
SKILL.md, named owner__repo__...__folder.md; the last part stands for the
skill's folder in the name check. The folders' other files are not in the
corpus, so links and mentioned paths are not checked; how many there are is
printed. Prints how many skills
break each rule (and how many findings it gives), how many pass clean, and
the checks' throughput on one core (process CPU time, best of N rounds, the
module call and its JSON included). --show RULE lists the skills that break
one rule, with the first message.
"""

import argparse
import collections
import json
import pathlib
import sys
import time

import corpora
import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent


def find_corpora():
    return corpora.find("skills")


def folder_of(path):
    return path.stem.rsplit("__", 1)[-1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--show", metavar="RULE")
    args = parser.parse_args()
    corpora = find_corpora()
    if corpora is None:
        sys.exit("no corpora: set VYR_CORPORA or put them in ../shared/corpora")
    paths = sorted(corpora.joinpath("skills").glob("*.md"))
    skills = [(p, p.read_bytes()) for p in paths]

    skills_by_rule = collections.Counter()
    findings_by_rule = collections.Counter()
    severity = {}
    clean = flagged = 0
    shown = []
    for path, data in skills:
        doc = json.loads(tolvane.lint_skill({"SKILL.md": data}, folder=folder_of(path)))
        rules = {}
        for f in doc["findings"]:
            findings_by_rule[f["rule_id"]] += 1
            severity[f["rule_id"]] = f["severity"]
            rules.setdefault(f["rule_id"], f)
        skills_by_rule.update(rules.keys())
        clean += not doc["findings"]
        flagged += doc["summary"]["flagged"]
        if args.show in rules:
            f = rules[args.show]
            shown.append(f"  {path.name}:{f['line']}:{f['column']}: {f['message']}")

    # What the link checks would judge given the folders: every link and
    # path to a bundle file, counted against an empty folder.
    refs = collections.Counter()
    referring = 0
    for _, data in skills:
        doc = json.loads(tolvane.lint_skill({"SKILL.md": data}, complete=True))
        found = [f["rule_id"] for f in doc["findings"] if f["rule_id"] in ("SKL050", "SKL051")]
        refs.update(found)
        referring += bool(found)

    total = sum(len(d) for _, d in skills)
    best = float("inf")
    for _ in range(args.rounds):
        start = time.process_time()
        for path, data in skills:
            tolvane.lint_skill({"SKILL.md": data}, folder=folder_of(path))
        best = min(best, time.process_time() - start)

    print(f"{len(skills)} skills, {total / 1e6:.2f} MB: {clean} clean, {flagged} with an error (High)")
    print(f"{'rule':8} {'severity':8} {'skills':>6} {'findings':>8}")
    for rule in sorted(skills_by_rule):
        print(f"{rule:8} {severity[rule]:8} {skills_by_rule[rule]:>6} {findings_by_rule[rule]:>8}")
    print(f"not judged without the folders: {refs['SKL050']} links and {refs['SKL051']} paths to bundle files "
          f"in {referring} skills")
    print(f"lint_skill: {total / 1e6 / best:.1f} MB/s ({best * 1e3:.1f} ms for the set, best of {args.rounds})")
    if args.show:
        print(f"skills breaking {args.show}:")
        print("\n".join(shown) if shown else "  none")


if __name__ == "__main__":
    main()
