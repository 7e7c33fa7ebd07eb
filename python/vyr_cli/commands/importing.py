"""vyr import: HTML pages, Markdown and SKILL.md files into JSON IR, or
straight into any output format."""

import os
import re

import tolvane

from vyr_cli import io
from vyr_cli.commands.document import FORMATS

# Input kind -> how it is imported. A SKILL.md import yields one block, which
# becomes a document with empty metadata holding it.
KINDS = {
    "html": lambda text, strip: tolvane.clean_html(text) if strip else tolvane.import_html(text),
    "markdown": lambda text, strip: tolvane.import_markdown(text),
    "skill-md": lambda text, strip: skill_document(tolvane.import_skill_md(text)),
}

MARKDOWN_SUFFIXES = (".md", ".markdown", ".mdown", ".mkd")

# A front matter block at the very start of a file, and the two keys that
# make a Markdown file a skill.
_FRONT_MATTER = re.compile(r"---[ \t]*\r?\n(.*?)^---[ \t]*\r?$", re.S | re.M)
_SKILL_KEYS = (re.compile(r"^name[ \t]*:", re.M), re.compile(r"^description[ \t]*:", re.M))


def kind_from_name(path):
    """The input kind a file name suggests, or None."""
    lower = os.path.basename(path).lower()
    if lower == "skill.md":
        return "skill-md"
    if lower.endswith((".html", ".htm", ".xhtml")):
        return "html"
    if lower.endswith(MARKDOWN_SUFFIXES):
        return "markdown"
    return None


def has_skill_front_matter(text):
    """Whether `text` opens with a front matter that has both `name` and
    `description`: what makes a Markdown file a skill, whatever its name."""
    found = _FRONT_MATTER.match(text, 0, 64 * 1024)
    return bool(found) and all(key.search(found.group(1)) for key in _SKILL_KEYS)


def register(sub):
    p = sub.add_parser("import", help="import HTML, Markdown or a SKILL.md file")
    io.add_io_args(p, what="input file (its kind from its name and, for Markdown, its front matter); "
                           "with - (standard input) --from is needed")
    p.add_argument("--from", dest="kind", choices=sorted(KINDS),
                   help="input kind (default: from the file name; a Markdown file whose front matter "
                        "has name and description is a skill)")
    p.add_argument("--encoding", metavar="NAME",
                   help="HTML: decode the page as NAME instead of finding its encoding from a byte order "
                        "mark, a <meta> charset or the bytes themselves")
    p.add_argument("--strip-chrome", action="store_true",
                   help="HTML: keep only the main content (drop navigation, headers, footers, scripts)")
    p.add_argument("-f", "--format", choices=FORMATS, metavar="FORMAT",
                   help="render to FORMAT instead of printing JSON IR; one of: " + ", ".join(FORMATS))
    p.set_defaults(run=run_import)


def run_import(args):
    kind = args.kind or kind_from_name(args.file)
    if args.kind is None and args.file == io.STDIN:
        raise io.CommandError("cannot tell the input kind of standard input: use --from html|markdown|skill-md",
                              io.EXIT_USAGE)
    if args.encoding is not None and args.kind not in (None, "html"):
        raise io.CommandError("--encoding applies to HTML input only", io.EXIT_USAGE)
    io.check_encoding(args.encoding)
    data = io.read_bytes(args.file)
    if kind is None:
        raise io.CommandError(f"cannot tell the input kind of {args.file}: use --from html|markdown|skill-md",
                              io.EXIT_USAGE)
    if args.strip_chrome and kind != "html":
        raise io.CommandError("--strip-chrome applies to HTML input only", io.EXIT_USAGE)
    if args.encoding is not None and kind != "html":
        raise io.CommandError("--encoding applies to HTML input only", io.EXIT_USAGE)
    if kind == "html":
        text = io.decode_page(data, args.file, args.encoding)
    else:
        text = io.decode_utf8(data, args.file)
        if kind == "markdown" and args.kind is None and has_skill_front_matter(text):
            kind = "skill-md"
    data = None
    if args.format:
        # One document from the reader to the writer, no JSON IR between.
        result = io.call(tolvane.import_to, text, kind, args.format, args.strip_chrome)
    else:
        result = io.call(KINDS[kind], text, args.strip_chrome)
    io.write_output(result, args.output)


def skill_document(block_json):
    """The whole JSON IR document, with empty metadata, that holds the one
    block of a SKILL.md import, in the module's pretty layout: what every
    command that reads JSON IR accepts."""
    return '{\n  "metadata": {},\n  "blocks": [\n    ' + block_json.replace("\n", "\n    ") + "\n  ]\n}"
