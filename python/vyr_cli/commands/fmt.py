"""vyr fmt: rewrite VYR sources in canonical form, in place.

Formatting is parse, then the VYR writer; the written source parses to the
same document (spans aside) and is a fixed point. Files that would not change
are left untouched, so their times and links stay as they are."""

import difflib
import sys

import tolvane

from vyr_cli import io, parallel

LEGACY_ADVICE = "legacy v1 syntax (@end): run 'vyr migrate-syntax {path}' first; the file was not formatted"


def register(sub):
    p = sub.add_parser("fmt", help="rewrite VYR sources in canonical form, in place")
    io.add_io_args(p, many=True, output=False)
    parallel.add_arguments(p)
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--check", action="store_true",
                      help="change nothing; list the files that would change and exit 1 if any would")
    mode.add_argument("--diff", action="store_true", help="change nothing; print a unified diff of the changes")
    p.set_defaults(run=run_fmt)


def format_source(source):
    """The canonical form of `source`, with line feeds for line ends; raises
    ValueError for a source that does not parse (only legacy "@end"
    sources). The parser keeps the carriage return of a CRLF line end in
    the text it reads, where the writer would leave it inside a line."""
    return tolvane.compile(source.replace("\r\n", "\n"), "vyr")


def _lines(text):
    return [line if line.endswith("\n") else line + "\n" for line in text.splitlines(True)]


def _formatted(source):
    try:
        return format_source(source)
    except ValueError:
        return None  # a legacy source


def run_fmt(args):
    status = io.EXIT_OK
    for path, name, source, had_bom, formatted in io.each_source(args.files, _formatted, args.jobs, args.quiet):
        if source is not None:
            status = max(status, _write_formatted(args, path, name, source, formatted, had_bom))
        else:
            status = io.EXIT_INPUT
    return status


def _write_formatted(args, path, name, source, formatted, had_bom):
    """Reports or writes one formatted source; returns its exit status."""
    if formatted is None:
        io.warn(f"{name}: " + LEGACY_ADVICE.format(path=path))
        return io.EXIT_INPUT
    if args.check:
        if formatted == source:
            return io.EXIT_OK
        io.say(f"would reformat {name}")
        return io.EXIT_PROBLEMS
    if args.diff:
        if formatted != source:
            io.write_stdout(difflib.unified_diff(_lines(source), _lines(formatted), name, name))
        return io.EXIT_OK
    if path == io.STDIN:
        io.write_stdout([formatted])
        return io.EXIT_OK
    if formatted == source:
        return io.EXIT_OK
    try:
        # The file a symbolic link points to is rewritten, with its mode and
        # its other hard links kept.
        io.rewrite_in_place(path, formatted, keep_bom=had_bom)
    except OSError as e:
        io.warn(f"cannot write {path}: {e.strerror or e}")
        return io.EXIT_INPUT
    print(f"reformatted {path}", file=sys.stderr)
    return io.EXIT_OK
