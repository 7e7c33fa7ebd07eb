"""vyr parse, vyr compile and vyr render."""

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


def run_parse(args):
    source = io.single_source(args.file)
    io.write_output(io.call(tolvane.parse, source, source=(args.file, source)), args.output)


def run_compile(args):
    css = None
    if args.theme is not None:
        if args.format != "html":
            raise io.CommandError("--theme applies to -f html only", io.EXIT_USAGE)
        from vyr_cli import theme
        css = theme.stylesheet(args.theme)
    source = io.single_source(args.file)
    page = io.call(tolvane.compile, source, args.format, source=(args.file, source))
    if css is not None:
        from vyr_cli import theme
        page = theme.apply(page, css)
    io.write_output(page, args.output)


def run_render(args):
    json_ir = io.read_text(args.file)
    io.write_output(io.call(tolvane.render, json_ir, args.format), args.output)
