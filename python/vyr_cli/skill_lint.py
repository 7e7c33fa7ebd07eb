"""vyr lint on skills: the Agent Skills format checks of tolvane.lint_skill
over SKILL.md files and skill folders, beside the structural checks of VYR
documents.

Inputs: a SKILL.md the input walker finds stands for the folder it is in:
its files are those of its bundle manifest (vyr_cli.skill_files) and its
name is the folder name the skill's name must equal.
A skill's file list is always complete here, so links and mentioned paths
that name no file of the folder are reported.

The findings join those of the VYR documents in one findings document,
which vyr_cli.report writes in every output format.
"""

import json
import os

import tolvane

from vyr_cli import io, skill_files

# Every format rule with its severity and what it checks, from the module's
# rule table: `vyr lint --help` and docs/findings-format.md show it.
RULES = tuple((r["id"], r["severity"], r["title"]) for r in json.loads(tolvane.rules())
              if r["family"] == "skill-format")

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
    files = skill_files.files(folder, report)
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
