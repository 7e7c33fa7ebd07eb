"""vyr import: HTML pages, Markdown and SKILL.md files into JSON IR, or
straight into any output format."""

import json
import os

import tolvane

from vyr_cli import io
from vyr_cli.commands.document import FORMATS

# Input kind -> how it is imported. A SKILL.md import yields one block, which
# is wrapped in a document with empty metadata before it is rendered.
KINDS = {
    "html": lambda text, strip: tolvane.clean_html(text) if strip else tolvane.import_html(text),
    "markdown": lambda text, strip: tolvane.import_markdown(text),
    "skill-md": lambda text, strip: tolvane.import_skill_md(text),
}


def kind_from_name(path):
    """The input kind a file name suggests, or None."""
    name = os.path.basename(path)
    lower = name.lower()
    if lower == "skill.md":
        return "skill-md"
    if lower.endswith((".html", ".htm", ".xhtml")):
        return "html"
    if lower.endswith((".md", ".markdown", ".mdown", ".mkd")):
        return "markdown"
    return None


def register(sub):
    p = sub.add_parser("import", help="import HTML, Markdown or a SKILL.md file")
    p.add_argument("file", metavar="FILE", help="input file, or - for standard input (then --from is needed)")
    p.add_argument("--from", dest="kind", choices=sorted(KINDS), help="input kind (default: from the file name)")
    p.add_argument("--strip-chrome", action="store_true",
                   help="HTML: keep only the main content (drop navigation, headers, footers, scripts)")
    p.add_argument("-f", "--format", choices=FORMATS, metavar="FORMAT",
                   help="render to FORMAT instead of printing JSON IR; one of: " + ", ".join(FORMATS))
    p.add_argument("-o", "--output", metavar="OUT", help="write to OUT (atomically) instead of standard output")
    p.set_defaults(run=run_import)


def run_import(args):
    kind = args.kind or kind_from_name(args.file)
    if kind is None:
        raise io.CommandError(f"cannot tell the input kind of {args.file}: use --from html|markdown|skill-md",
                              io.EXIT_USAGE)
    if args.strip_chrome and kind != "html":
        raise io.CommandError("--strip-chrome applies to HTML input only", io.EXIT_USAGE)
    text = io.read_text(args.file)
    result = io.call(KINDS[kind], text, args.strip_chrome)
    if args.format:
        if kind == "skill-md":
            result = wrap_block(result)
        result = io.call(tolvane.render, result, args.format)
    io.write_output(result, args.output)


def wrap_block(block_json):
    """A document with empty metadata holding the one block."""
    block = json.loads(block_json)
    return json.dumps({"metadata": {}, "blocks": [block]}, ensure_ascii=False)
