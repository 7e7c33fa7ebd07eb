"""vyr scan with the skill rules (the default; --rules document gives the
document scan of `analysis`).

Inputs are skills: a folder holding SKILL.md is one skill made of every file
below it (hidden ones and those a .gitignore or .vyrignore inside it names
included: what an agent may run is scanned); any other folder is searched
for skill folders, MCP configurations and *.vyr files, hidden agent folders
included (vyr_cli.skill_files); a named file, or - for standard input, is a
skill of that one file. Each skill goes to tolvane.scan_skill whole, so a
flow from SKILL.md into a script it runs is seen. Files it does not scan as text (binary, too large), files that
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

from vyr_cli import io, report, skill_files
from vyr_cli.html_encoding import split_bom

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

def collect(paths):
    """[(display root, {relative path: bytes})] and whether an input failed.
    A folder is searched for what agents load (vyr_cli.skill_files.find):
    each skill folder is one skill of all its files; each MCP configuration
    and each *.vyr file outside skills is a unit of its own. A named file is
    a skill of that one file."""
    skills, failed = [], False

    def report(message, fatal=True):
        nonlocal failed
        io.warn(message, "error" if fatal else "warning")
        failed = failed or fatal

    def read_one(f, key):
        try:
            skills.append((f, {key: as_utf8(io.read_bytes(f))}))
        except io.CommandError as e:
            report(str(e))

    done = set()  # skill folders scanned, by real path

    def read_skill(folder):
        key = os.path.realpath(folder)
        if key not in done:
            done.add(key)
            files = skill_files.files(folder, report, scan=True)
            skills.append((folder, {rel: as_utf8(data) for rel, data in files.items()}))

    for path in paths:
        if path != "-" and os.path.isdir(path):
            roots, mcp, docs = skill_files.find(path, report)
            for root in roots:
                read_skill(os.path.join(path, *root.split("/")) if root else path)
            for rel in sorted(mcp + docs, key=lambda r: r.split("/")):
                read_one(os.path.join(path, *rel.split("/")), rel.rpartition("/")[2])
            if not roots and not mcp and not docs:
                report(f"no SKILL.md, *.vyr or MCP configuration files under {path}")
            continue
        # A file of a skill folder (its SKILL.md, a script it runs) stands for
        # the whole skill, as the agent loads it: a pre-commit hook that
        # names one changed file gets what `vyr scan FOLDER` gives.
        folder = skill_files.skill_folder_of(path) if path != "-" else None
        if folder is not None:
            read_skill(folder)
            continue
        read_one(path, "SKILL.md" if path == "-" else os.path.basename(path))
    return skills, failed


def as_utf8(data):
    """A file's bytes as the scan reads them: a text with a UTF-16 or UTF-32
    byte order mark is decoded into UTF-8, as an agent reading it as text
    would (left as bytes, its every other byte would be a NUL and it would
    pass as binary); anything else is scanned as it is."""
    codec, rest = split_bom(data)
    if codec is None or codec == "utf-8":
        return data
    return rest.decode(codec, "replace").encode("utf-8", "surrogatepass")


def input_warnings(root, files, doc):
    """Messages about files of a skill that were not scanned as text: binary
    or oversized files, invalid UTF-8, a SKILL.md without front matter (as
    the module reads it)."""
    for f in doc["findings"]:
        if f["rule_id"] == "SS191":
            yield f"{shown_path(root, f['file'])}: no front matter (a --- block with name and description)"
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
                data.decode("utf-8")
            except UnicodeDecodeError as e:
                yield (f"{shown_path(root, f['path'])}: not valid UTF-8 (byte {e.start}); "
                       "scanned with the bad bytes replaced")


# ---------------------------------------------------------------- output

def shown_path(root, rel):
    if root == "-":
        return "<stdin>"
    if not os.path.isdir(root):
        return root  # a named file
    if root == os.curdir:
        return rel.replace("/", os.sep)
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
    # The summary is made once, by report.settle, after the settings.
    return {"version": 1, "files": files, "findings": findings}


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"
