"""vyr parse, vyr compile and vyr render. A file whose kind (by its name,
else its first characters) is not what the command reads gets a word on
the command that does read it."""

import os
import shlex

import tolvane

from vyr_cli import io

FORMATS = ["html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact",
           "json", "vyr"]


def register(sub):
    p = sub.add_parser("parse", help="parse a VYR document and print its JSON IR")
    io.add_io_args(p, skills=True)
    p.set_defaults(run=run_parse)

    p = sub.add_parser("compile", help="compile a VYR document to an output format")
    io.add_io_args(p, skills=True)
    p.add_argument("-f", "--format", required=True, choices=FORMATS, metavar="FORMAT",
                   help="one of: " + ", ".join(FORMATS))
    p.add_argument("--theme", metavar="THEME", help="with -f html: default, none or FILE.css, embedded in one <style>")
    p.set_defaults(run=run_compile)

    p = sub.add_parser("render", help="render JSON IR to an output format")
    io.add_io_args(p, what="JSON IR file")
    p.add_argument("-f", "--format", required=True, choices=FORMATS, metavar="FORMAT",
                   help="one of: " + ", ".join(FORMATS))
    p.set_defaults(run=run_render)


IMPORTED = {".html": "an HTML page", ".htm": "an HTML page", ".xhtml": "an HTML page", ".md": "Markdown",
            ".markdown": "Markdown", ".mdown": "Markdown", ".mkd": "Markdown"}


def kind_of(path, text):
    """"an HTML page", "Markdown", "JSON IR" or "VYR source": what `text`
    (the file `path`) appears to be."""
    if path != io.STDIN and os.path.basename(path) != io.SKILL_FILE:
        kind = IMPORTED.get(os.path.splitext(path)[1].lower())
        if kind:
            return kind
        if path.lower().endswith(".json"):
            return "JSON IR"
        if path.lower().endswith(".vyr"):
            return "VYR source"
    head = text.lstrip()[:64].lower()
    if head.startswith(("<!doctype html", "<html", "<head", "<body")):
        return "an HTML page"
    if head.startswith("{") and '"metadata"' in text[:4096] or head.startswith('{\n  "metadata"'):
        return "JSON IR"
    return "VYR source"


def _name(path):
    return "-" if path == io.STDIN else shlex.quote(str(path))


def _source_hint(args, text, command):
    """The warning for a file given to `command` (compile or parse) that is
    not VYR source, or None."""
    kind = kind_of(args.file, text)
    fmt = f" -f {args.format}" if getattr(args, "format", None) else ""
    if kind == "JSON IR":
        return f"{io.display_name(args.file)} looks like JSON IR, which vyr {command} reads as VYR source; " \
               f"to convert it, run vyr render {_name(args.file)}{fmt or ' -f FORMAT'}"
    if kind != "VYR source":
        return f"{io.display_name(args.file)} looks like {kind}, which vyr {command} reads as VYR source; " \
               f"to convert it, run vyr import {_name(args.file)}{fmt}"
    return None


def run_parse(args):
    source = io.single_source(args.file)
    hint = _source_hint(args, source, "parse")
    if hint:
        io.warn(hint, "warning")
    io.write_output(io.call(tolvane.parse, source, source=(args.file, source)), args.output)


def run_compile(args):
    css = None
    if args.theme is not None:
        if args.format != "html":
            raise io.CommandError("--theme applies to -f html only", io.EXIT_USAGE)
        from vyr_cli import theme
        css = theme.stylesheet(args.theme)
    source = io.single_source(args.file)
    hint = _source_hint(args, source, "compile")
    if hint:
        io.warn(hint, "warning")
    page = io.call(tolvane.compile, source, args.format, source=(args.file, source))
    if css is not None:
        from vyr_cli import theme
        page = theme.apply(page, css)
    io.write_output(page, args.output)


def run_render(args):
    json_ir = io.read_text(args.file)
    try:
        result = io.call(tolvane.render, json_ir, args.format)
    except io.CommandError as e:
        kind = kind_of(args.file, json_ir)
        if kind == "VYR source":
            raise io.CommandError(f"{e}; {io.display_name(args.file)} looks like VYR source, which vyr render does "
                                  f"not read: run vyr compile {_name(args.file)} -f {args.format}", e.code) from None
        if kind != "JSON IR":
            raise io.CommandError(f"{e}; {io.display_name(args.file)} looks like {kind}, which vyr render does not "
                                  f"read: run vyr import {_name(args.file)} -f {args.format}", e.code) from None
        raise
    io.write_output(result, args.output)
