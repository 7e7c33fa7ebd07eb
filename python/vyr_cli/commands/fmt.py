"""vyr fmt: rewrite VYR sources in canonical form, in place.

Formatting is parse, then the VYR writer; the written source parses to the
same document (spans aside) and is a fixed point. Files that would not change
are left untouched, so their times and links stay as they are."""

import difflib
import os
import sys

import tolvane

from vyr_cli import io
from vyr_cli.commands.skill import expand, write_exact

LEGACY_ADVICE = "legacy v1 syntax (@end): run 'vyr migrate-syntax {path}' first; the file was not formatted"


def register(sub):
    p = sub.add_parser("fmt", help="rewrite VYR sources in canonical form, in place")
    p.add_argument("paths", nargs="+", metavar="FILE",
                   help="VYR source files or folders (their .vyr files), or - for standard input")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="change nothing; list the files that would change and exit 1 if any would")
    mode.add_argument("--diff", action="store_true", help="change nothing; print a unified diff of the changes")
    p.set_defaults(run=run_fmt)


def format_source(source):
    """The canonical form of `source`; raises ValueError for a source that
    does not parse (only legacy "@end" sources)."""
    return tolvane.compile(source, "vyr")


def _lines(text):
    return [line if line.endswith("\n") else line + "\n" for line in text.splitlines(True)]


def run_fmt(args):
    if args.paths.count("-") > 1:
        raise io.CommandError("standard input can be read only once", io.EXIT_USAGE)
    status = io.EXIT_OK

    def fail(code, message):
        nonlocal status
        print(f"vyr: error: {message}", file=sys.stderr)
        status = max(status, code)

    for path in expand(args.paths):
        name = "standard input" if path == "-" else path
        try:
            source = io.read_text(path)
        except io.CommandError as e:
            fail(io.EXIT_INPUT, str(e))
            continue
        try:
            formatted = format_source(source)
        except ValueError:
            fail(io.EXIT_INPUT, f"{name}: " + LEGACY_ADVICE.format(path="-" if path == "-" else path))
            continue
        if args.check:
            if formatted != source:
                print(f"would reformat {name}")
                status = max(status, io.EXIT_PROBLEMS)
            continue
        if args.diff:
            if formatted != source:
                label = "<stdin>" if path == "-" else path
                sys.stdout.writelines(difflib.unified_diff(_lines(source), _lines(formatted), label, label))
            continue
        if path == "-":
            write_exact(formatted)
            continue
        if formatted == source:
            continue
        try:
            # Rewrite the file a symbolic link points to, not the link itself.
            io.write_file_atomic(os.path.realpath(path), formatted)
        except OSError as e:
            fail(io.EXIT_INPUT, f"cannot write {path}: {e.strerror or e}")
            continue
        print(f"reformatted {path}", file=sys.stderr)
    return status
