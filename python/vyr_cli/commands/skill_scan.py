"""vyr scan with the skill rules (the default; --rules document gives the
document scan of `analysis`).

Inputs are skills: a folder holding SKILL.md is one skill made of every file
below it; any other folder is searched for such skill folders and for *.vyr
files; a named file, or - for standard input, is a skill of that one file.
Hidden folders, .git, node_modules and __pycache__ are skipped. Each skill
goes to tolvane.scan_skill whole, so a flow from SKILL.md into a script it
runs is seen.

The findings of all inputs make one findings JSON document, every path as
given on the command line; vyr_cli.report applies settings, suppressions and
the baseline and writes it in the chosen format. Exit status: 3 when an
input could not be read (the others are still scanned), otherwise 1 on a
finding at or above --fail-on (High by default), otherwise 0.
"""

import json
import os
import sys

import tolvane

from vyr_cli import io, report

SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}
SEVERITIES = ("Critical", "High", "Medium", "Low", "Info")
BLOCKING = {"Critical", "High"}


def add_arguments(p):
    p.add_argument("--rules", choices=("all", "document"), default="all",
                   help="all: the skill rules over whole skills (default); "
                        "document: the document scan of each VYR file")


def run(args, document_run):
    settings = report.Settings(args)
    if args.rules == "document":
        return document_run(args, settings)
    skills, failed = collect(args.files)
    docs, sources = [], {}
    for root, files in skills:
        try:
            docs.append((root, json.loads(io.call(tolvane.scan_skill, files))))
        except io.CommandError as e:
            print(f"vyr: error: {root}: {e}", file=sys.stderr)
            failed = True
            continue
        for rel, data in files.items():
            sources[shown_path(root, rel)] = data
    doc = report.settle(merge(docs), sources, settings)
    head = f"{plural(len(docs), 'skill')} ({plural(doc['summary']['files'], 'file')}) scanned"
    return report.run_failed(failed, report.emit(doc, settings, head))


# ---------------------------------------------------------------- inputs

def read_bytes(path):
    try:
        if path == "-":
            return sys.stdin.buffer.read()
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise io.CommandError(f"cannot read {path}: {e.strerror or e}") from None


def walk(top):
    """Every file below `top` (relative, '/'-separated), sorted, skipping
    hidden and tool folders; symbolic links to folders are not followed."""
    found = []
    for root, dirs, files in os.walk(top):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in SKIPPED_DIRS)
        for name in files:
            full = os.path.join(root, name)
            if os.path.isfile(full):
                found.append(os.path.relpath(full, top).replace(os.sep, "/"))
    return sorted(found)


def is_skill_dir(path):
    return os.path.isfile(os.path.join(path, "SKILL.md"))


def collect(paths):
    """[(display root, {relative path: bytes})] and whether an input failed."""
    skills, failed = [], False

    def report(message):
        nonlocal failed
        print(f"vyr: error: {message}", file=sys.stderr)
        failed = True

    def skill_dir(path):
        files = {}
        for rel in walk(path):
            try:
                files[rel] = read_bytes(os.path.join(path, rel))
            except io.CommandError as e:
                report(str(e))
        skills.append((path, files))

    for path in paths:
        if path != "-" and os.path.isdir(path):
            if is_skill_dir(path):
                skill_dir(path)
                continue
            found = 0
            inside = []
            for root, dirs, files in os.walk(path):
                dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in SKIPPED_DIRS)
                if "SKILL.md" in files:
                    skill_dir(root)
                    found += 1
                    dirs[:] = []  # the skill takes everything below it
                    continue
                inside += [os.path.join(root, f) for f in sorted(files) if f.endswith(".vyr")]
            for f in inside:
                try:
                    skills.append((f, {os.path.basename(f): read_bytes(f)}))
                    found += 1
                except io.CommandError as e:
                    report(str(e))
            if not found:
                report(f"no SKILL.md or *.vyr files under {path}")
            continue
        try:
            data = read_bytes(path)
        except io.CommandError as e:
            report(str(e))
            continue
        skills.append((path, {"SKILL.md" if path == "-" else os.path.basename(path): data}))
    return skills, failed


# ---------------------------------------------------------------- output

def shown_path(root, rel):
    if root == "-":
        return "<stdin>"
    if not os.path.isdir(root):
        return root  # a named file
    return os.path.join(root, rel.replace("/", os.sep))


def merge(docs):
    """One findings document for several skills, paths as given."""
    files, findings = [], []
    for root, doc in docs:
        for f in doc["files"]:
            files.append(dict(f, path=shown_path(root, f["path"])))
        for f in doc["findings"]:
            g = dict(f, file=shown_path(root, f["file"]))
            g["evidence"] = [dict(e, file=shown_path(root, e["file"])) for e in f["evidence"]]
            findings.append(g)
    counts = dict.fromkeys(SEVERITIES, 0)
    for f in findings:
        counts[f["severity"]] += 1
    worst = next((s for s in SEVERITIES if counts[s]), None)
    summary = {"files": len(files), "findings": len(findings), "by_severity": counts, "max_severity": worst,
               "flagged": worst in BLOCKING}
    return {"version": 1, "files": files, "findings": findings, "summary": summary}


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"
