"""Input, output and failure handling shared by every `vyr` command.

One exit-code table for every command:
  0  success
  1  a check found problems (lint errors, high or critical scan findings,
     an invalid signature, a file that --check would change)
  2  usage error
  3  the input could not be processed (unreadable file, parse error,
     invalid JSON IR, no skill block)
"""

import os
import sys
import tempfile

from vyr_cli import parallel

EXIT_OK = 0
EXIT_PROBLEMS = 1
EXIT_USAGE = 2
EXIT_INPUT = 3


class CommandError(Exception):
    """A failure to report as `vyr: error: <message>` with an exit code."""

    def __init__(self, message, code=EXIT_INPUT):
        super().__init__(message)
        self.code = code


def read_text(path):
    """The UTF-8 text of `path`, or of standard input for "-"."""
    try:
        if path == "-":
            data = sys.stdin.buffer.read()
        else:
            with open(path, "rb") as f:
                data = f.read()
    except OSError as e:
        raise CommandError(f"cannot read {path}: {e.strerror or e}") from None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        name = "standard input" if path == "-" else path
        raise CommandError(f"{name} is not valid UTF-8 (byte {e.start})") from None


def write_file_atomic(path, text, mode=None):
    """Writes `text` to `path` through a temporary file in the same folder and
    a rename, so that readers never see a half-written file. `mode` sets the
    permissions of a new file; an existing file keeps its own."""
    directory = os.path.dirname(os.path.abspath(path))
    if mode is None:
        try:
            mode = os.stat(path).st_mode & 0o7777
        except FileNotFoundError:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
    fd, tmp = tempfile.mkstemp(prefix=".vyr-", dir=directory)
    parallel.temporaries.add(tmp)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    finally:
        parallel.temporaries.discard(tmp)


def write_output(text, out=None):
    """Writes a result to `out` (atomically) or to standard output. Standard
    output always ends with a line feed; a file gets the text exactly."""
    if out and out != "-":
        try:
            write_file_atomic(out, text)
        except OSError as e:
            raise CommandError(f"cannot write {out}: {e.strerror or e}") from None
        return
    sys.stdout.write(text)
    if not text.endswith("\n"):
        sys.stdout.write("\n")


def call(function, *args):
    """Calls a tolvane function, turning its ValueError (bad input) and
    NotImplementedError into a CommandError."""
    try:
        return function(*args)
    except (ValueError, NotImplementedError) as e:
        raise CommandError(str(e)) from None
