"""Input, output and failure handling shared by every `vyr` command.

One exit-code table for every command:
  0  success
  1  a check found problems (lint errors, high or critical scan findings,
     an invalid signature, a file that --check would change)
  2  usage error
  3  the input could not be processed or the output not written (unreadable
     file, parse error, invalid JSON IR, no skill block, full disk, closed
     standard output)
  130 interrupted (Ctrl-C)

Everything `vyr` prints goes out as UTF-8 bytes whatever the locale, and
every failure of a read or a write becomes a CommandError, so that no Python
traceback ever reaches the user.
"""

import errno
import os
import re
import stat
import sys
import tempfile

from vyr_cli import legacy, parallel

EXIT_OK = 0
EXIT_PROBLEMS = 1
EXIT_USAGE = 2
EXIT_INPUT = 3
EXIT_INTERRUPTED = 130

STDIN = "-"
STDIN_NAME = "<stdin>"
BOM = "\ufeff"

# Output is written in slices of this many characters, so that a result of
# hundreds of megabytes never exists a second time as one block of bytes.
CHUNK = 1 << 20

# The argument names that hold paths the command reads: an output path that
# is one of them, or lies where the command reads below one of them, is
# refused, since writing it would destroy or change the input.
INPUT_DESTS = ("file", "files", "pages", "inputs", "paths", "key", "signature", "public_key")

# What a command reads inside a folder it is given, unless it says otherwise
# (the `reads` default of its parser): VYR sources and SKILL.md files, and
# every file of a skill folder.
DEFAULT_READS = (".vyr", "SKILL.md")


class CommandError(Exception):
    """A failure to report as `vyr: error: <message>` with an exit code."""

    def __init__(self, message, code=EXIT_INPUT):
        super().__init__(message)
        self.code = code


def display_name(path):
    """How messages name an input: its path, or <stdin> for "-"."""
    return STDIN_NAME if path == STDIN else os.fspath(path)


# ---------------------------------------------------------------- arguments


def add_io_args(parser, many=False, what="VYR source file", suffix=".vyr", output=True, metavar="FILE",
                skills=False):
    """Declares the inputs (`file`, or `files` when `many`) and, when
    `output`, the -o/--output option of a command. `skills`: the command
    also reads SKILL.md files and skill folders."""
    if many:
        below = f"every *{suffix} file{' and SKILL.md' if skills else ''} below it, hidden, tool and " \
                ".gitignore'd paths skipped"
        parser.add_argument("files", nargs="+", metavar=metavar,
                            help=f"{what}{', SKILL.md' if skills else ''}, folder ({below}) or - for standard input")
    else:
        also = ", SKILL.md, skill folder (its SKILL.md)" if skills else ""
        parser.add_argument("file", metavar=metavar, help=f"{what}{also}, or - for standard input")
    if output:
        parser.add_argument("-o", "--output", metavar="OUT",
                            help="write to OUT instead of standard output (- for standard output); "
                                 "a regular file is replaced atomically, a device or FIFO written directly")


def _input_paths(args):
    for dest in INPUT_DESTS:
        value = getattr(args, dest, None)
        if isinstance(value, str):
            yield value
        elif isinstance(value, list):
            yield from (v for v in value if isinstance(v, str))


def _same_file(a, b):
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def _within(path, folder):
    """Whether the real path `path` is `folder` or lies below it."""
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _in_skill_folder(path, top):
    """Whether a folder from `top` down to the one holding `path` is a skill
    folder, whose every file a skill command reads."""
    folder = os.path.dirname(path)
    while _within(folder, top):
        if os.path.isfile(os.path.join(folder, SKILL_FILE)):
            return True
        if folder == top:
            break
        folder = os.path.dirname(folder)
    return False


def output_conflict(out, inputs, reads=DEFAULT_READS):
    """Why writing `out` would destroy or change one of `inputs`, or None:
    it is an input (whatever links lead to it), it is an input folder, or it
    lies below an input folder where the command reads it (a file whose
    name ends in one of `reads`, or, when `reads` holds SKILL.md, a file of
    a skill folder)."""
    if out is None or out == STDIN:
        return None
    real = os.path.realpath(out)
    try:
        target = os.stat(out)
    except OSError:
        target = None
    for path in inputs:
        if path == STDIN:
            continue
        try:
            st = os.stat(path)
        except OSError:
            continue
        if stat.S_ISDIR(st.st_mode):
            top = os.path.realpath(path)
            if not _within(real, top):
                continue
            # Commands that read skills (SKILL_FILE among what they read)
            # read every file of a skill folder; a new file there (a report
            # beside the skill) destroys nothing.
            if real == top or real.endswith(tuple(reads)) or os.path.isdir(real) \
                    or (SKILL_FILE in reads and target is not None and _in_skill_folder(real, top)):
                return f"the output {out} lies in the input folder {path}, which is being read; not writing it"
        elif target is not None and _same_file(st, target) or real == os.path.realpath(path):
            return f"the output {out} is also an input ({path}); not overwriting it"
    return None


def check_output(args):
    """Refuses an empty output path, and an output that would destroy or
    change one of the command's inputs (see output_conflict)."""
    out = getattr(args, "output", None)
    if out is None or out == STDIN:
        return
    if out == "":
        raise CommandError("the output path is empty (use - for standard output)", EXIT_USAGE)
    if getattr(args, "command", None) == "sign" and os.path.basename(out) == "SKILL.sig":
        return  # a skill's signature file is no part of what is signed
    reads = getattr(args, "reads", None) or DEFAULT_READS
    if callable(reads):
        reads = reads(args)
    problem = output_conflict(out, list(_input_paths(args)), reads)
    if problem:
        raise CommandError(problem, EXIT_USAGE)


def confidence(text):
    """A confidence threshold for argparse: a number from 0 to 1; anything
    else is a usage error."""
    import argparse
    import math

    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if math.isnan(value) or not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"{text} is outside 0 to 1")
    return value


# ---------------------------------------------------------------- inputs


def _path_key(path):
    return os.path.normpath(path).split(os.sep)


# ---------------------------------------------------------------- the walker
#
# Every command that reads documents or skills finds its inputs here: *.vyr
# files, SKILL.md files, skill folders (a folder holding SKILL.md) and other
# folders searched below for both, in one order (by path components).
# Hidden folders, tool folders and paths matched by the .gitignore files of
# the walked folders are skipped; a symbolic link to a folder is followed
# unless it leads back to a folder already on the way (a loop), which is
# reported once and skipped.

SKILL_FILE = "SKILL.md"
SKIPPED_DIRS = frozenset({".git", "node_modules", "__pycache__"})
GITIGNORE = ".gitignore"


def is_skill_md(path):
    return path != STDIN and os.path.basename(path) == SKILL_FILE


def is_skill_dir(path):
    return path != STDIN and os.path.isfile(os.path.join(path, SKILL_FILE))


def _glob_regex(glob):
    """A gitignore glob as a regular expression over a '/'-separated path:
    `*` and `?` stay within one path component, `**` spans components,
    `[...]` is a character class (`!` or `^` negates it)."""
    out = []
    i, n = 0, len(glob)
    while i < n:
        c = glob[i]
        if c == "*":
            if glob.startswith("**", i):
                before = i == 0 or glob[i - 1] == "/"
                after = i + 2 == n or glob[i + 2] == "/"
                if before and after:
                    if i + 2 == n:
                        out.append(".*")
                        i += 2
                    else:  # "**/": any number of folders, none included
                        out.append("(?:.*/)?")
                        i += 3
                    continue
            out.append("[^/]*")
        elif c == "?":
            out.append("[^/]")
        elif c == "[":
            j = i + 1
            if j < n and glob[j] in "!^":
                j += 1
            if j < n and glob[j] == "]":
                j += 1
            while j < n and glob[j] != "]":
                j += 1
            if j >= n:
                out.append(re.escape(c))
            else:
                body = glob[i + 1:j]
                negate = body[:1] in ("!", "^")
                if negate:
                    body = body[1:]
                body = body.replace("\\", "\\\\")
                out.append("[" + ("^" if negate else "") + body + "]")
                i = j
        elif c == "\\" and i + 1 < n:
            i += 1
            out.append(re.escape(glob[i]))
        else:
            out.append(re.escape(c))
        i += 1
    return "".join(out)


class IgnoreRules:
    """The patterns of the .gitignore files met on the way down, each over
    the paths below its own folder; the last pattern that matches a path
    decides whether it is ignored (a `!` pattern takes it back)."""

    def __init__(self, rules=()):
        self.rules = tuple(rules)  # (base, regex, negate, dir_only)

    def with_file(self, base, text):
        rules = list(self.rules)
        for raw in text.splitlines():
            line = raw.rstrip("\r")
            if not line.endswith("\\ "):
                line = line.rstrip(" \t")
            if not line or line.startswith("#"):
                continue
            negate = line.startswith("!")
            if negate:
                line = line[1:]
            elif line.startswith("\\#") or line.startswith("\\!"):
                line = line[1:]
            dir_only = line.endswith("/")
            line = line.rstrip("/")
            if not line:
                continue
            anchored = "/" in line
            line = line.lstrip("/")
            regex = _glob_regex(line)
            if not anchored:
                regex = "(?:.*/)?" + regex
            try:
                rules.append((base, re.compile(regex), negate, dir_only))
            except re.error:
                continue  # a pattern git would not match anything with either
        return IgnoreRules(rules)

    def ignored(self, path, is_dir):
        """Whether `path` ('/'-separated, from the top of the walk) is ignored."""
        verdict = False
        for base, regex, negate, dir_only in self.rules:
            if dir_only and not is_dir:
                continue
            if base:
                if not path.startswith(base + "/"):
                    continue
                rel = path[len(base) + 1:]
            else:
                rel = path
            if regex.fullmatch(rel):
                verdict = not negate
        return verdict


def walk_files(top, report, hidden=None):
    """Every regular file below the folder `top`, as paths relative to it
    ('/'-separated), sorted by path components. Hidden folders, .git,
    node_modules, __pycache__ and .gitignore'd paths are left out; with
    `hidden`, a set of folder names, hidden folders are entered except those
    named there.
    `report(message, fatal)` is called once for each folder that cannot be
    listed (fatal) and each symbolic link that leads into a loop or nowhere
    (not fatal: there is nothing to read); the walk goes on past them."""
    found = []
    try:
        top_id = _dir_id(os.stat(top))
    except OSError as e:
        report(f"cannot read {top}: {e.strerror or e}", True)
        return found
    # (relative folder, ignore rules there, folders on the way down to it)
    pending = [("", IgnoreRules(), (top_id,))]
    while pending:
        rel_dir, rules, ancestors = pending.pop()
        folder = os.path.join(top, rel_dir) if rel_dir else top
        try:
            with os.scandir(folder) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as e:
            report(f"cannot read {folder}: {e.strerror or e}", True)
            continue
        if any(e.name == GITIGNORE for e in entries):
            try:
                with open(os.path.join(folder, GITIGNORE), "rb") as f:
                    text = f.read(1 << 20).decode("utf-8", "replace")
                rules = rules.with_file(rel_dir, text)
            except OSError:
                pass
        subfolders = []
        for entry in entries:
            rel = f"{rel_dir}/{entry.name}" if rel_dir else entry.name
            try:
                is_dir = entry.is_dir()  # follows links
            except OSError:
                is_dir = False
            if is_dir:
                if entry.name.startswith(".") and (hidden is None or entry.name in hidden):
                    continue
                if entry.name in SKIPPED_DIRS or rules.ignored(rel, True):
                    continue
                try:
                    ident = _dir_id(entry.stat())
                except OSError as e:
                    report(f"cannot read {os.path.join(folder, entry.name)}: {e.strerror or e}", True)
                    continue
                if ident in ancestors:
                    report(f"{os.path.join(folder, entry.name)}: symbolic link loop (leads back to a folder "
                           "above it); not followed", False)
                    continue
                subfolders.append((rel, rules, ancestors + (ident,)))
                continue
            if rules.ignored(rel, False):
                continue
            try:
                regular = entry.is_file()
            except OSError:
                regular = False
            if regular:
                found.append(rel)
            elif entry.is_symlink():
                try:
                    os.stat(entry.path)
                except OSError as e:
                    reason = "symbolic link loop" if e.errno == errno.ELOOP else (e.strerror or str(e))
                    report(f"{os.path.join(folder, entry.name)}: {reason}; skipped", False)
        pending.extend(reversed(subfolders))
    found.sort(key=lambda p: p.split("/"))
    return found


def _dir_id(st):
    return st.st_dev, st.st_ino


def is_document(rel):
    return rel.endswith(".vyr") or rel.rsplit("/", 1)[-1] == SKILL_FILE


def expand_inputs(paths, suffix=".vyr", unique_stdin=True, skills=True, warnings=True):
    """(path, error) pairs in the order the inputs are processed: every path
    named, and for each folder named (a skill folder too), every *suffix
    file and (with `skills`) every SKILL.md below it,
    sorted by path components; `error` is the message for a folder without
    any, or for an entry of the walk that could not be looked at."""
    if unique_stdin and list(paths).count(STDIN) > 1:
        raise CommandError("standard input can be read only once", EXIT_USAGE)
    out = []
    for path in paths:
        if path != STDIN and os.path.isdir(path):
            problems = []

            def report(message, fatal, problems=problems):
                if fatal:
                    problems.append(message)
                elif warnings:
                    warn(message, "warning")

            found = [rel for rel in walk_files(path, report)
                     if rel.endswith(suffix) or (skills and rel.rsplit("/", 1)[-1] == SKILL_FILE)]
            out.extend((path, message) for message in problems)
            if found:
                out.extend((os.path.join(path, *rel.split("/")), None) for rel in found)
            elif not problems:
                what = f"*{suffix} or {SKILL_FILE}" if skills else f"*{suffix}"
                out.append((path, f"no {what} files under {path}"))
        else:
            out.append((path, None))
    return out


def read_source(path):
    """The VYR source of an input: the text of a VYR file, or for a SKILL.md
    its skill imported and written as VYR source."""
    text = read_text(path)
    if not is_skill_md(path):
        return text
    return skill_md_source(text)


def skill_md_source(text):
    """A SKILL.md text's skill as VYR source."""
    import tolvane

    block = tolvane.import_skill_md(text)
    return tolvane.render('{"metadata": {}, "blocks": [' + block + "]}", "vyr")


def single_source(path):
    """The VYR source of the one input of a single-file command: a VYR file,
    a SKILL.md, a skill folder (its SKILL.md) or standard input."""
    if path != STDIN and os.path.isdir(path):
        if not is_skill_dir(path):
            raise CommandError(f"{path} is a folder without {SKILL_FILE}; give a file")
        path = os.path.join(path, SKILL_FILE)
    return read_source(path)


def read_rewritable(path, error=None):
    """(text, whether it began with a byte order mark) of one input of
    `expand_inputs` that a command may rewrite in place; raises CommandError
    when it cannot be read or is not a VYR source."""
    if error is not None:
        raise CommandError(error)
    if is_skill_md(path) or (path != STDIN and os.path.isdir(path)):
        raise CommandError(f"{display_name(path)} is not a VYR source; only *.vyr files are rewritten")
    data = read_bytes(path)
    text = decode_utf8(data, path)
    return text, data.startswith(BOM.encode("utf-8"))


def each_source(paths, transform=None, jobs=1, quiet=True):
    """(path, display name, text, whether it began with a byte order mark,
    transform(text)) for every VYR input in walk order; for an input that
    cannot be read, text and result are None, after the reason is reported.
    For commands that rewrite sources: the transform runs on `jobs` threads,
    and the results come back in input order."""

    def work(entry):
        path, error = entry
        try:
            text, had_bom = read_rewritable(path, error)
        except CommandError as e:
            return None, False, None, e
        return text, had_bom, transform(text) if transform else None, None

    entries = expand_inputs(paths, skills=False)
    # Standard input is read once, by the one worker.
    if any(path == STDIN for path, _ in entries):
        jobs = 1
    with parallel.Progress(quiet=quiet) as bar:
        for (path, _), (text, had_bom, result, error) in parallel.ordered_map(work, entries, jobs=jobs):
            bar.advance(len(text or ""))
            if error is not None:
                warn(error)
            yield path, display_name(path), text, had_bom, result


def read_bytes(path):
    """The bytes of `path`, or of standard input for "-"."""
    try:
        if path == STDIN:
            if sys.stdin is None or 0 in _closed_streams:
                raise CommandError("cannot read standard input: it is closed")
            return sys.stdin.buffer.read()
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise CommandError(f"cannot read {display_name(path)}: {e.strerror or e}") from None


def read_files(root, rels, report):
    """{relative path: bytes} of the files `rels` ("/"-separated) under
    `root`; a file that cannot be read is reported and left out."""
    files = {}
    for rel in rels:
        try:
            files[rel] = read_bytes(os.path.join(root, *rel.split("/")))
        except CommandError as e:
            report(str(e))
    return files


# A NUL character never occurs in a text a person wrote or in a web page; in
# the first this many characters it marks a binary file (a program, an
# image), which no reader here is meant for.
BINARY_PROBE = 1 << 16


def _refuse_binary(text, path):
    if "\x00" in text[:BINARY_PROBE]:
        raise CommandError(f"{display_name(path)} is a binary file, not text")
    return text


def decode_text(data, path):
    """The text of a source file (VYR, Markdown, SKILL.md, JSON IR): UTF-8,
    or UTF-16 or UTF-32 when a byte order mark says so; the mark is left
    out. A binary file is refused, and so is any other encoding, with the
    place of the first byte that is not UTF-8."""
    from vyr_cli.html_encoding import split_bom

    codec, rest = split_bom(data)
    try:
        text = rest.decode(codec or "utf-8")
    except UnicodeDecodeError as e:
        _refuse_binary(rest.decode(codec or "utf-8", "replace"), path)
        skipped = len(data) - len(rest)
        what = "UTF-8" if codec in (None, "utf-8") else codec.upper().replace("-LE", " LE").replace("-BE", " BE")
        raise CommandError(f"{display_name(path)} is not valid {what} (byte {e.start + skipped})") from None
    return _refuse_binary(text, path)


# Kept under its old name for the callers that read sources.
decode_utf8 = decode_text


def decode_page(data, path, encoding=None, declared=None):
    """The text of a web page: its encoding from `encoding` (the user's
    override), a byte order mark, the charset `declared` by its transport,
    its <meta> charset, else found from the bytes. A binary file is refused."""
    from vyr_cli.html_encoding import decode_html

    return _refuse_binary(decode_html(data, encoding, declared), path)


def read_page(path, encoding=None):
    """The text of the web page in the file `path` (or standard input)."""
    return decode_page(read_bytes(path), path, encoding)


def check_encoding(label):
    """Refuses an --encoding that names no text encoding (a usage error)."""
    from vyr_cli.html_encoding import known_encoding

    if label is not None and known_encoding(label) is None:
        raise CommandError(f"unknown encoding: {label}", EXIT_USAGE)


def read_text(path):
    """The text of the source file `path` (or of standard input for "-"):
    see decode_text."""
    return decode_text(read_bytes(path), path)


# ---------------------------------------------------------------- standard streams

_closed_streams = set()


def guard_standard_streams():
    """Puts /dev/null on any of the descriptors 0, 1 and 2 that the command
    was started without, and remembers which: a file the command opens must
    not land on descriptor 1 and receive what is meant for standard output,
    and a write to a closed standard output is an error, not a no-op."""
    for fd in (0, 1, 2):
        try:
            os.fstat(fd)
        except OSError:
            _closed_streams.add(fd)
            null = os.open(os.devnull, os.O_RDONLY if fd == 0 else os.O_WRONLY)
            if null != fd:
                os.dup2(null, fd)
                os.close(null)


def silence_stdout():
    """After a failed write, points descriptor 1 at /dev/null so that the
    interpreter's final flush has nowhere to fail."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
    except OSError:
        pass


def _stdout():
    if 1 in _closed_streams or sys.stdout is None:
        raise CommandError("cannot write standard output: it is closed")
    try:
        sys.stdout.flush()
    except ValueError:
        raise CommandError("cannot write standard output: it is closed") from None
    return sys.stdout.buffer


def _encoded(pieces):
    for piece in pieces:
        for i in range(0, len(piece), CHUNK):
            yield piece[i:i + CHUNK].encode("utf-8", "surrogateescape")


def _write_all(stream, pieces):
    for data in _encoded(pieces):
        stream.write(data)


def write_stdout(pieces):
    """Writes text pieces to standard output as UTF-8."""
    stream = _stdout()
    try:
        _write_all(stream, pieces)
        stream.flush()
    except BrokenPipeError:
        silence_stdout()
        raise
    except OSError as e:
        silence_stdout()
        raise CommandError(f"cannot write standard output: {e.strerror or e}") from None


def say(line=""):
    """Prints one line of a command's report on standard output."""
    write_stdout((line, "\n"))


def warn(message, kind="error"):
    """Prints `vyr: KIND: message` on standard error, if there is one."""
    if 2 in _closed_streams or sys.stderr is None:
        return
    try:
        sys.stderr.flush()
        sys.stderr.buffer.write(f"vyr: {kind}: {message}\n".encode("utf-8", "surrogateescape"))
        sys.stderr.buffer.flush()
    except (OSError, ValueError, AttributeError):
        pass


# ---------------------------------------------------------------- output files


def _new_file_mode():
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


def write_file_atomic(path, pieces, like=None, durable=False):
    """Writes text pieces to `path` through a temporary file in the same
    folder and a rename, so that readers never see a half-written file.
    `like` is the stat of the file being replaced: its mode (and, where
    allowed, its owner) carry over; a new file gets 0666 less the umask.
    `durable` syncs the data to disk before the rename: worth its time for a
    user's own source, not for an output that a rerun makes again (syncing
    hundreds of megabytes can double the time of a command)."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".vyr-", dir=directory)
    parallel.temporaries.add(tmp)
    try:
        with os.fdopen(fd, "wb") as f:
            _write_all(f, pieces)
            f.flush()
            if durable:
                os.fsync(f.fileno())
        if like is not None:
            try:
                os.chown(tmp, like.st_uid, like.st_gid)
            except OSError:
                pass
        os.chmod(tmp, stat.S_IMODE(like.st_mode) if like is not None else _new_file_mode())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    finally:
        parallel.temporaries.discard(tmp)


def _write_directly(path, pieces):
    fd = os.open(path, os.O_WRONLY | getattr(os, "O_CLOEXEC", 0))
    with os.fdopen(fd, "wb") as f:
        _write_all(f, pieces)


_OWN_DESCRIPTOR = re.compile(r"/(?:proc/(?:self|thread-self|%d)|dev)/fd/(\d+)" % os.getpid())


def _descriptor_of(path):
    """The descriptor number when `path` is, or links through, one of this
    process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N)."""
    for _ in range(40):
        found = _OWN_DESCRIPTOR.fullmatch(os.path.abspath(path))
        if found:
            return int(found.group(1))
        try:
            link = os.readlink(path)
        except OSError:
            return None
        path = os.path.join(os.path.dirname(os.path.abspath(path)), link)
    return None


def write_path(out, pieces):
    """Writes to the path `out`: a regular file or a new path is replaced
    atomically; a symbolic link is followed and its target replaced (the link
    stays); a device, FIFO or socket, and a descriptor of this process
    (/dev/stdout), are written as they are; anything else is refused."""
    fd = _descriptor_of(out)
    if fd is not None:
        if fd in _closed_streams:
            raise CommandError(f"cannot write {out}: it is closed")
        if fd == 1:
            write_stdout(pieces)
            return
        try:
            with os.fdopen(os.dup(fd), "wb") as f:
                _write_all(f, pieces)
        except OSError as e:
            raise CommandError(f"cannot write {out}: {e.strerror or e}") from None
        return
    target = out
    try:
        st = os.lstat(out)
        if stat.S_ISLNK(st.st_mode):
            target = os.path.realpath(out)
            st = os.stat(target)
    except FileNotFoundError:
        st = None
    except OSError as e:
        raise CommandError(f"cannot write {out}: {e.strerror or e}") from None
    try:
        if st is None or stat.S_ISREG(st.st_mode):
            write_file_atomic(target, pieces, like=st)
        elif stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode) or stat.S_ISFIFO(st.st_mode) \
                or stat.S_ISSOCK(st.st_mode):
            _write_directly(target, pieces)
        elif stat.S_ISDIR(st.st_mode):
            raise CommandError(f"cannot write {out}: it is a folder")
        else:
            raise CommandError(f"cannot write {out}: not a regular file, device or FIFO")
    except BrokenPipeError:
        raise CommandError(f"cannot write {out}: the reader of the FIFO went away") from None
    except OSError as e:
        if e.errno == errno.ENXIO and st is not None and stat.S_ISSOCK(st.st_mode):
            raise CommandError(f"cannot write {out}: it is a socket") from None
        raise CommandError(f"cannot write {out}: {e.strerror or e}") from None


def write_output(text, out=None):
    """Writes a result (a string, or a list of string pieces) to the path `out`
    or to standard output. Standard output always ends with a line feed; a
    file gets the text exactly."""
    pieces = [text] if isinstance(text, str) else list(text)
    if out is not None and out != STDIN:
        write_path(out, pieces)
        return
    last = next((p for p in reversed(pieces) if p), "")
    if not last.endswith("\n"):
        pieces.append("\n")
    write_stdout(pieces)


def rewrite_in_place(path, text, keep_bom=False):
    """Replaces the contents of the file `path` names (through symbolic
    links) with `text`, keeping its mode, owner and hard links: a file with
    several links is rewritten where it is, any other through an atomic
    replace."""
    target = os.path.realpath(path)
    pieces = [BOM, text] if keep_bom else [text]
    st = os.stat(target)
    if st.st_nlink > 1:
        with open(target, "r+b") as f:
            _write_all(f, pieces)
            f.truncate()
            f.flush()
            os.fsync(f.fileno())
    else:
        write_file_atomic(target, pieces, like=st, durable=True)


# ---------------------------------------------------------------- calls into the module



def position(text, offset):
    """(line, column), both from 1, of the UTF-8 byte `offset` in `text`;
    the column counts characters."""
    head = text.encode("utf-8", "surrogatepass")[:offset]
    start = head.rfind(b"\n") + 1
    return head.count(b"\n") + 1, len(head[start:].decode("utf-8", "replace")) + 1


def call(function, *args, source=None):
    """Calls a tolvane function, turning its ValueError (bad input) into a
    CommandError. `source` is (path, text) of the input the call reads: an
    error that has a place (the exception's line and column) then starts
    with `file:line:column:`."""
    try:
        return function(*args)
    except ValueError as e:
        message = str(e)
        if source is not None and getattr(e, "line", None) is not None:
            message = _located(message, e, *source)
        raise CommandError(message) from None


def _located(message, error, path, text):
    """An error with a place as one line a person can act on: where (the
    error's own place; for a legacy source, its first "@end" line), what,
    and for a legacy source the command that converts the file (the module's
    text of it is for programs)."""
    import shlex

    where = f"{display_name(path)}:{error.line}:{error.column}:"
    if "(@end)" not in message:
        return f"{where} {message}"
    start = len(text.encode("utf-8", "surrogatepass")[:error.offset].decode("utf-8", "replace"))
    where += " legacy @end syntax"
    by_hand = _by_hand(text, error.line, start)
    if by_hand:
        return where + by_hand
    command = "vyr migrate-syntax --stdout -" if path == STDIN else f"vyr migrate-syntax {shlex.quote(str(path))}"
    return f"{where}: run {command}"


def _by_hand(text, line, offset):
    """When migrate-syntax would leave the rejected "@end" as it is, its
    advice alone sends the user round in a circle: say what to edit."""
    import tolvane

    if tolvane.migrate_syntax(text) != text:
        return ""
    return f"; migrate-syntax leaves this line as it is: {legacy.advice(text, line, offset)}"
