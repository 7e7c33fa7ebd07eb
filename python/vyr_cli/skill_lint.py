"""vyr lint on skills: the Agent Skills format checks of tolvane.lint_skill
over SKILL.md files and skill folders, beside the structural checks of VYR
documents.

Inputs: a SKILL.md the input walker finds stands for the folder it is in:
all of its files are the bundle (hidden folders, .git, node_modules and
__pycache__ left out) and its name is the folder name the skill's name must
equal.
A skill's file list is always complete here, so links and mentioned paths
that name no file of the folder are reported.

The findings join those of the VYR documents in one findings document,
which vyr_cli.report writes in every output format.
"""

import json
import os

import tolvane

from vyr_cli import io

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


def read_skill(folder, prefix, report):
    files = io.read_files(folder, io.walk_files(folder, report), report)
    if "SKILL.md" not in files:
        io.read_bytes(os.path.join(folder, "SKILL.md"))  # says why it cannot be read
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


def lint_skills(skill_md_paths, sources):
    """[(SKILL.md path, findings document)] of the skills whose SKILL.md
    files are given (each stands for its folder), and whether one could not
    be read. Every file read goes into `sources` by its shown path, for
    suppressions."""
    failed = False

    def report(message, fatal=True):
        nonlocal failed
        io.warn(message, "error" if fatal else "warning")
        failed = failed or fatal

    docs = []
    for path in skill_md_paths:
        folder = os.path.dirname(path)
        try:
            skill = read_skill(folder or os.curdir, folder, report)
            docs.append((path, lint(skill)))
        except io.CommandError as e:
            report(str(e))
            continue
        for rel, data in skill.files.items():
            sources[skill.shown(rel)] = data
    return docs, failed
