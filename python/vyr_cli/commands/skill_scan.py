"""vyr scan with the skill rules (the default; --rules document gives the
document scan of `analysis`).

Inputs are skills: a folder holding SKILL.md is one skill made of every file
below it; any other folder is searched for such skill folders and for *.vyr
files; a named file, or - for standard input, is a skill of that one file.
The folders are walked by io.walk_files (hidden folders, .git, node_modules,
__pycache__ and .gitignore'd paths skipped, link loops reported). Each skill
goes to tolvane.scan_skill whole, so a flow from SKILL.md into a script it
runs is seen. Files it does not scan as text (binary, too large), files that
are not valid UTF-8 and a SKILL.md without front matter are named on
standard error as warnings.

The findings of all inputs make one findings JSON document, every path as
given on the command line; vyr_cli.report applies settings, suppressions and
the baseline and writes it in the chosen format. Exit status: 3 when an
input could not be read (the others are still scanned), otherwise 1 on a
finding at or above --fail-on (High by default), otherwise 0.
"""

import json
import os

import tolvane

from vyr_cli import io, report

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
            doc = json.loads(io.call(tolvane.scan_skill, files))
        except io.CommandError as e:
            io.warn(f"{root}: {e}")
            failed = True
            continue
        for message in input_warnings(root, files, doc):
            io.warn(message, "warning")
        docs.append((root, doc))
        for rel, data in files.items():
            sources[shown_path(root, rel)] = data
    doc = report.settle(merge(docs), sources, settings)
    head = f"{plural(len(docs), 'skill')} ({plural(doc['summary']['files'], 'file')}) scanned"
    return report.run_failed(failed, report.emit(doc, settings, head))


# ---------------------------------------------------------------- inputs

def is_skill_dir(path):
    return io.is_skill_dir(path)


def skill_roots(rels):
    """For the files of a walk, the folder of the outermost SKILL.md above
    each ('' for the top), or None for a file outside every skill."""
    roots = {rel.rpartition("/")[0] for rel in rels if rel.rpartition("/")[2] == io.SKILL_FILE}
    out = {}
    for rel in rels:
        parts = rel.split("/")[:-1]
        out[rel] = next(("/".join(parts[:i]) for i in range(len(parts) + 1) if "/".join(parts[:i]) in roots), None)
    return out


def collect(paths):
    """[(display root, {relative path: bytes})] and whether an input failed."""
    skills, failed = [], False

    def report(message, fatal=True):
        nonlocal failed
        io.warn(message, "error" if fatal else "warning")
        failed = failed or fatal

    def read_skill(root, rels):
        skills.append((root, io.read_files(root, rels, report)))

    for path in paths:
        if path != "-" and os.path.isdir(path):
            rels = io.walk_files(path, report)
            owner = skill_roots(rels)
            grouped = {}
            standalone = []
            for rel in rels:
                root = owner[rel]
                if root is not None:
                    prefix = len(root) + 1 if root else 0
                    grouped.setdefault(root, []).append(rel[prefix:])
                elif rel.endswith(".vyr"):
                    standalone.append(rel)
            for root in sorted(grouped, key=lambda r: r.split("/") if r else []):
                read_skill(os.path.join(path, *root.split("/")) if root else path, grouped[root])
            for rel in standalone:
                f = os.path.join(path, *rel.split("/"))
                try:
                    skills.append((f, {os.path.basename(f): io.read_bytes(f)}))
                except io.CommandError as e:
                    report(str(e))
            if not grouped and not standalone:
                report(f"no SKILL.md or *.vyr files under {path}")
            continue
        try:
            data = io.read_bytes(path)
        except io.CommandError as e:
            report(str(e))
            continue
        skills.append((path, {"SKILL.md" if path == "-" else os.path.basename(path): data}))
    return skills, failed


def input_warnings(root, files, doc):
    """Messages about files of a skill that were not scanned as text: binary
    or oversized files, invalid UTF-8, a SKILL.md without front matter."""
    for f in doc["files"]:
        if f["status"] == "binary":
            yield f"{shown_path(root, f['path'])}: binary file, not scanned"
        elif f["status"] == "too-large":
            yield f"{shown_path(root, f['path'])}: larger than the scan limit, not scanned"
        elif f["status"] == "scanned":
            data = files.get(f["path"])
            if data is None:
                continue
            try:
                text = data.decode("utf-8")
            except UnicodeDecodeError as e:
                yield (f"{shown_path(root, f['path'])}: not valid UTF-8 (byte {e.start}); "
                       "scanned with the bad bytes replaced")
                continue
            skill_md = f["path"].rpartition("/")[2] == io.SKILL_FILE
            if skill_md and not text.lstrip("\ufeff \t\r\n").startswith("---"):
                yield f"{shown_path(root, f['path'])}: no front matter (a --- block with name and description)"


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
