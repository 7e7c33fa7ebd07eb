"""What a skill is made of, and where skills are, as every skill command sees
them.

A skill folder is a folder holding SKILL.md. Its files are what its bundle
manifest covers (`vyr hash`, `vyr sign`, `vyr lock`): every file below it,
hidden files and folders included, whatever a .gitignore inside the skill
says; .git and the signature file are never part of it, and the skill's own
.vyrignore may leave more out of the manifest. `walk` lists them, once, for
the bundle commands (which hash them), the format checks and the scan.

The scan reads the manifest's files and also what the skill's .vyrignore
leaves out: an agent runs a file whether or not it was signed, and nothing
written inside a skill may hide a file from the scan.

`find` walks a repository for what agents load: skill folders wherever they
are, hidden agent folders included (.claude/skills, .agents/skills,
.cursor/..., .github/skills, plugin folders), the MCP configurations agents
start servers from (.mcp.json, mcp.json, claude_desktop_config.json, ...),
and *.vyr documents. Outside skill folders the repository's .gitignore
rules apply, and version-control folders and tool caches are not entered.
"""

import os
import stat

import tolvane

from vyr_cli import io

SKILL_FILE = "SKILL.md"
SIGNATURE_FILE = "SKILL.sig"
IGNORE_FILE = ".vyrignore"
# Files read whole because their text, not only their digest, is needed;
# anything larger is no skill description or ignore list.
MAX_TEXT_FILE = 64 << 20

# Hidden folders that hold no agent configuration: version control, virtual
# environments and caches. Every other hidden folder is entered, since agents
# keep skills and server settings in folders of their own (.claude, .agents,
# .cursor, .codex, .gemini, .windsurf, .github, .vscode, ...).
SKIPPED_HIDDEN = frozenset({
    ".git", ".hg", ".svn", ".venv", ".tox", ".nox", ".mypy_cache", ".pytest_cache", ".ruff_cache",
    ".cache", ".npm", ".yarn", ".pnpm-store", ".gradle", ".m2", ".cargo", ".rustup",
})

# Files agents read MCP server definitions from: a server's command, args
# and env are a command line the agent runs when it starts the server.
MCP_FILES = frozenset({
    ".mcp.json", "mcp.json", "mcp_config.json", "mcp_settings.json", "cline_mcp_settings.json",
    "claude_desktop_config.json",
})
# Settings files that hold servers or hooks only in an agent's own folder.
MCP_SETTINGS = frozenset({(".claude", "settings.json"), (".claude", "settings.local.json"),
                          (".gemini", "settings.json")})


def is_mcp_config(rel):
    """Whether the '/'-separated path names an MCP configuration."""
    parts = rel.split("/")
    return parts[-1] in MCP_FILES or (len(parts) >= 2 and (parts[-2], parts[-1]) in MCP_SETTINGS)


# ---------------------------------------------------------------- one skill folder

_SPECIAL = [(stat.S_ISFIFO, "named pipe"), (stat.S_ISSOCK, "socket"), (stat.S_ISCHR, "character device"),
            (stat.S_ISBLK, "block device")]


def special_kind(mode):
    return next((name for test, name in _SPECIAL if test(mode)), "special file")


def read_small(path, rel):
    """The bytes of a file whose text is needed whole."""
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_TEXT_FILE + 1)
    except OSError as e:
        raise io.CommandError(f"cannot read {rel}: {e.strerror or e}") from None
    if len(data) > MAX_TEXT_FILE:
        raise io.CommandError(f"{rel} is larger than {MAX_TEXT_FILE >> 20} MB")
    return data


def ignore_text(root):
    """The text of the skill's .vyrignore, or '' when it has none."""
    path = os.path.join(root, IGNORE_FILE)
    if not os.path.isfile(path) or os.path.islink(path):
        return ""
    data = read_small(path, IGNORE_FILE)
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise io.CommandError(f"{IGNORE_FILE} is not valid UTF-8 (byte {e.start})") from None


def walk(root, manifest=True, ignore=""):
    """Every entry below the skill folder `root` that is not a folder, as
    (relative '/'-separated path, os.DirEntry, stat result not following
    links), sorted by path components. With `manifest`, what the manifest
    leaves out (.git, the signature file, the .vyrignore text `ignore`) is
    not listed; without it, only .git is left out. A folder that cannot be
    listed and a name that is not UTF-8 raise io.CommandError."""
    out = []
    pending = [""]
    while pending:
        rel_dir = pending.pop()
        folder = os.path.join(root, rel_dir) if rel_dir else root
        try:
            with os.scandir(folder) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            raise io.CommandError(f"cannot read {rel_dir or root}: {e.strerror or e}") from None
        named = []
        for entry in entries:
            rel = f"{rel_dir}/{entry.name}" if rel_dir else entry.name
            try:
                rel.encode("utf-8")
            except UnicodeEncodeError:
                raise io.CommandError(f"{os.fsencode(rel)!r}: file name is not valid UTF-8") from None
            named.append((rel, entry))
        if manifest:
            skipped = io.call(tolvane.bundle_excluded, [rel for rel, _ in named], ignore)
        else:
            skipped = [rel == ".git" or rel.endswith("/.git") for rel, _ in named]
        subfolders = []
        for (rel, entry), skip in zip(named, skipped):
            if skip:
                continue
            try:
                st = entry.stat(follow_symlinks=False)
            except OSError as e:
                raise io.CommandError(f"cannot read {rel}: {e.strerror or e}") from None
            if stat.S_ISDIR(st.st_mode):
                subfolders.append(rel)
            else:
                out.append((rel, entry, st))
        pending.extend(reversed(subfolders))
    out.sort(key=lambda item: item[0].split("/"))
    return out


def files(root, report, scan=False):
    """{relative path: bytes} of a skill folder's regular files: those of its
    manifest, and with `scan` also what its .vyrignore leaves out. Links and
    special files are reported (not fatal: they hold nothing to read as the
    skill's own text) and left out; so is a file that cannot be read."""
    try:
        entries = walk(root, manifest=not scan, ignore="" if scan else ignore_text(root))
    except io.CommandError as e:
        report(f"{root}: {e}")
        return {}
    rels = []
    for rel, _entry, st in entries:
        if stat.S_ISREG(st.st_mode):
            rels.append(rel)
        elif stat.S_ISLNK(st.st_mode):
            if scan:
                report(f"{os.path.join(root, *rel.split('/'))}: symbolic link, not followed", False)
        else:
            report(f"{os.path.join(root, *rel.split('/'))}: {special_kind(st.st_mode)}, not read", False)
    return io.read_files(root, rels, report)


def skill_folder_of(path):
    """The skill folder a file belongs to: the nearest folder above it that
    holds SKILL.md, spelled as a prefix of `path` (os.curdir for the working
    folder), or None. A relative path is not followed above the working
    folder: a skill does not reach past the repository being checked."""
    folder = os.path.dirname(path)
    while True:
        if os.path.isfile(os.path.join(folder or os.curdir, SKILL_FILE)):
            return folder or os.curdir
        if not folder or os.path.dirname(folder) == folder:
            return None
        folder = os.path.dirname(folder)


# ---------------------------------------------------------------- a repository

def find(top, report):
    """What agents load below the folder `top`: (skill roots, MCP
    configurations, *.vyr documents), each a sorted list of '/'-separated
    paths relative to `top` ('' for `top` itself as a skill). Documents and
    configurations inside a skill folder belong to the skill."""
    rels = io.walk_files(top, report, hidden=SKIPPED_HIDDEN)
    roots = sorted({rel.rpartition("/")[0] for rel in rels if rel.rpartition("/")[2] == SKILL_FILE},
                   key=lambda r: r.split("/") if r else [])
    outermost = []
    for r in roots:
        if not any(r == o or o == "" or r.startswith(o + "/") for o in outermost):
            outermost.append(r)

    def inside(rel):
        return any(o == "" or rel.startswith(o + "/") for o in outermost)

    mcp = [rel for rel in rels if is_mcp_config(rel) and not inside(rel)]
    docs = [rel for rel in rels if rel.endswith(".vyr") and not inside(rel)]
    return outermost, mcp, docs
