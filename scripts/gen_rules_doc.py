#!/usr/bin/env python3
"""Writes the table of every rule, from the module's rule table
(tolvane.rules()), between the markers of docs/findings-format.md:

    PYTHONPATH=build/dev:python python3 scripts/gen_rules_doc.py [--check]

With --check, exits 1 when the document is not what it would write."""

import json
import pathlib
import sys

import tolvane

DOC = pathlib.Path(__file__).resolve().parent.parent / "docs" / "findings-format.md"
BEGIN = "<!-- rules table: written by scripts/gen_rules_doc.py -->"
END = "<!-- end of the rules table -->"


def table():
    lines = ["| id | family | default severity | name | what |", "|---|---|---|---|---|"]
    for r in json.loads(tolvane.rules()):
        what = r["title"].replace("|", "\\|")
        lines.append(f"| {r['id']} | {r['family']} | {r['severity']} | {r['name']} | {what} |")
    return "\n".join(lines)


def written(text):
    head, _, rest = text.partition(BEGIN)
    _, _, tail = rest.partition(END)
    return f"{head}{BEGIN}\n{table()}\n{END}{tail}"


def main(argv):
    text = DOC.read_text(encoding="utf-8")
    if BEGIN not in text or END not in text:
        sys.exit(f"{DOC}: the markers are missing")
    new = written(text)
    if "--check" in argv:
        sys.exit(0 if new == text else 1)
    DOC.write_text(new, encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1:])
