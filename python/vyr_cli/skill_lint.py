"""vyr lint on skills: the Agent Skills format checks of tolvane.lint_skill
over SKILL.md files and skill folders, beside the structural checks of VYR
documents.

Inputs: a folder holding SKILL.md is a skill, all of its files the bundle
(hidden folders, .git, node_modules and __pycache__ left out) and its name
the folder name the skill's name must equal; a file named SKILL.md is the
skill of the folder it is in; any other folder is searched for both skill
folders and *.vyr files. Everything else (VYR files, -) is linted as today.
A skill's file list is always complete here, so links and mentioned paths
that name no file of the folder are reported.

Text output: one line per finding, "path:line:column: severity rule:
message", then a summary. --json: the findings JSON (docs/findings-format.md),
one document for every skill, paths as given on the command line; with VYR
inputs as well, {"documents": {path: lint records}, "skills": findings}.
Exit status: 3 when an input could not be read, otherwise 1 on a High or
Critical finding (or a VYR check's Error), otherwise 0.
"""

import argparse
import json
import os
import sys

import tolvane

from vyr_cli import io
from vyr_cli.commands import skill_scan

# Every rule with its severity and what it checks: `vyr lint --help` and
# docs/findings-format.md show this table.
RULES = (
    ("SKL001", "High", "front matter missing (no --- line first)"),
    ("SKL002", "High", "front matter not closed by a --- line"),
    ("SKL003", "High", "front matter YAML the format's readers reject (tab indent, \": \" in a plain value, ...)"),
    ("SKL004", "High", "a front matter key given twice"),
    ("SKL006", "High", "SKILL.md is not valid UTF-8"),
    ("SKL007", "High", "SKILL.md not linted: binary or over 64 MiB"),
    ("SKL010", "High", "name missing"),
    ("SKL011", "High", "name not a string of 1-64 characters"),
    ("SKL012", "High", "name holds characters other than a-z, 0-9 and -"),
    ("SKL013", "High", "name starts or ends with a hyphen or holds two in a row"),
    ("SKL014", "High", "name differs from the skill's folder name"),
    ("SKL020", "High", "description missing"),
    ("SKL021", "High", "description empty or not a string"),
    ("SKL022", "High", "description over 1,024 characters"),
    ("SKL030", "High", "compatibility not a string of at most 500 characters"),
    ("SKL031", "High", "metadata not a map"),
    ("SKL032", "High", "a metadata value that is a list or a map"),
    ("SKL033", "Medium", "a metadata value YAML reads as a number, boolean or null"),
    ("SKL034", "High", "allowed-tools a list or a map, not a space-separated string"),
    ("SKL035", "Medium", "allowed-tools separated by commas"),
    ("SKL040", "Medium", "an unknown top-level front matter key"),
    ("SKL050", "High", "a link to a file that is not in the skill's folder"),
    ("SKL051", "High", "a scripts/, references/ or assets/ path that is not in the skill's folder"),
    ("SKL060", "Low", "a body over 500 lines"),
)

SEVERITIES = ("Critical", "High", "Medium", "Low", "Info")
BLOCKING = {"Critical", "High"}


# ---------------------------------------------------------------- inputs

class Skill:
    """One skill to lint: its folder, the prefix its files are shown with
    (the folder as the user wrote it; empty for ./SKILL.md named as
    SKILL.md), and its files by folder-relative path."""

    def __init__(self, folder, prefix, files):
        self.folder = folder
        self.prefix = prefix
        self.files = files

    def shown(self, rel):
        return os.path.join(self.prefix, rel.replace("/", os.sep)) if self.prefix else rel.replace("/", os.sep)

    @property
    def name(self):
        return os.path.basename(os.path.abspath(self.folder))


def is_skill_md(path):
    return path != io.STDIN and os.path.basename(path) == "SKILL.md" and not os.path.isdir(path)


def has_skills(paths):
    """Whether any input is a skill: a SKILL.md file, a folder holding one,
    or a folder with one somewhere below it."""
    for path in paths:
        if is_skill_md(path):
            return True
        if path != io.STDIN and os.path.isdir(path):
            for _, dirs, files in os.walk(path):
                dirs[:] = [d for d in dirs if not d.startswith(".") and d not in skill_scan.SKIPPED_DIRS]
                if "SKILL.md" in files:
                    return True
    return False


def split_inputs(paths):
    """([(skill folder, shown prefix)], VYR paths, errors) in input order.
    A stand-in for the shared input walker: the same folders are skipped."""
    folders, documents, errors = [], [], []
    for path in paths:
        if is_skill_md(path):
            folders.append((os.path.dirname(path) or os.curdir, os.path.dirname(path)))
        elif path != io.STDIN and os.path.isdir(path):
            found = []
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in skill_scan.SKIPPED_DIRS)
                if "SKILL.md" in files:
                    folders.append((root, root))
                    found.append(root)
                    dirs[:] = []  # the skill takes everything below it
                    continue
                for f in sorted(files):
                    if f.endswith(".vyr"):
                        documents.append(os.path.join(root, f))
                        found.append(f)
            if not found:
                errors.append(f"no SKILL.md or *.vyr files under {path}")
        else:
            documents.append(path)
    return folders, documents, errors


def read_skill(folder, prefix, report):
    files = {}
    for rel in skill_scan.walk(folder):
        try:
            files[rel] = skill_scan.read_bytes(os.path.join(folder, rel))
        except io.CommandError as e:
            report(str(e))
    if "SKILL.md" not in files:
        skill_scan.read_bytes(os.path.join(folder, "SKILL.md"))  # says why it cannot be read
    return Skill(folder, prefix, files)


# ---------------------------------------------------------------- the checks

def lint(skill):
    """The findings JSON of one skill, parsed, with paths as shown."""
    doc = json.loads(io.call(tolvane.lint_skill, skill.files, skill.name, True))
    for f in doc["files"]:
        f["path"] = skill.shown(f["path"])
    for f in doc["findings"]:
        f["file"] = skill.shown(f["file"])
    return doc


def merge(docs):
    files = [f for d in docs for f in d["files"]]
    findings = [f for d in docs for f in d["findings"]]
    counts = dict.fromkeys(SEVERITIES, 0)
    for f in findings:
        counts[f["severity"]] += 1
    worst = next((s for s in SEVERITIES if counts[s]), None)
    return {"version": 1, "files": files, "findings": findings,
            "summary": {"files": len(files), "findings": len(findings), "by_severity": counts,
                        "max_severity": worst, "flagged": worst in BLOCKING}}


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def human(doc, skills):
    lines = [f"{f['file']}:{f['line']}:{f['column']}: {f['severity']} {f['rule_id']}: {f['message']}"
             for f in doc["findings"]]
    counts = doc["summary"]["by_severity"]
    errors = sum(counts[s] for s in BLOCKING)
    warnings = doc["summary"]["findings"] - errors
    lines.append(f"{plural(skills, 'skill')} linted: {plural(errors, 'error')}, {plural(warnings, 'warning')}")
    return lines


def run(args, document_lint):
    """vyr lint when skills are among the inputs. `document_lint(args)`
    lints the VYR files of args.files: (text lines, [(path, JSON)],
    problems, failed)."""
    failed = False

    def report(message):
        nonlocal failed
        print(f"vyr: error: {message}", file=sys.stderr)
        failed = True

    folders, documents, errors = split_inputs(args.files)
    for message in errors:
        report(message)
    docs = []
    for folder, prefix in folders:
        try:
            docs.append(lint(read_skill(folder, prefix, report)))
        except io.CommandError as e:
            report(str(e))
    merged = merge(docs)
    problems = merged["summary"]["flagged"]

    doc_lines, doc_results = [], []
    if documents:
        sub = argparse.Namespace(**vars(args))
        sub.files = documents
        doc_lines, doc_results, doc_problems, doc_failed = document_lint(sub)
        problems = problems or doc_problems
        failed = failed or doc_failed
    if args.json:
        text = json.dumps(merged, indent=2, ensure_ascii=False)
        if documents:
            by_path = {io.display_name(path): json.loads(result) for path, result in doc_results}
            text = json.dumps({"documents": by_path, "skills": merged}, indent=2, ensure_ascii=False)
        io.write_output(text, args.output)
    else:
        io.write_output("\n".join(doc_lines + human(merged, len(docs))) + "\n", args.output)
    if failed:
        return io.EXIT_INPUT
    return io.EXIT_PROBLEMS if problems else io.EXIT_OK
