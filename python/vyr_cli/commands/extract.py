"""vyr extract: the main content of web pages, with their metadata, as JSON
IR or rendered. Takes files, folders (every *.html and *.htm below them) and
- for standard input; a page that cannot be read is reported and the others
are still processed."""

import os
import sys

import tolvane

from vyr_cli import io, parallel

OUTPUT_FORMATS = ["json", "markdown", "lml", "html", "vyr"]
EXTENSIONS = {"json": ".json", "markdown": ".md", "lml": ".lml", "html": ".html", "vyr": ".vyr"}
PAGE_SUFFIXES = (".html", ".htm")


def register(sub):
    p = sub.add_parser("extract", help="extract the main content of web pages, with their metadata")
    p.add_argument("pages", metavar="PAGE", nargs="+",
                   help="HTML file, folder (every *.html and *.htm below it), or - for standard input")
    p.add_argument("-f", "--format", choices=OUTPUT_FORMATS, default="json", metavar="FORMAT",
                   help="output format, one of: " + ", ".join(OUTPUT_FORMATS) + " (default: json, the JSON IR)")
    p.add_argument("-o", "--output", metavar="OUT",
                   help="write to OUT instead of standard output; with several pages or a folder OUT is a "
                   "folder that gets one file per page")
    p.add_argument("--favor", choices=["precision", "balanced", "recall"], default="balanced",
                   help="leave out doubtful parts (precision) or keep them (recall); default balanced")
    p.add_argument("--base-url", metavar="URL",
                   help="resolve relative links against URL (default: the page's <base href>, else its canonical URL)")
    comments = p.add_mutually_exclusive_group()
    comments.add_argument("--comments", dest="comments", action="store_true", help="keep reader comments")
    comments.add_argument("--no-comments", dest="comments", action="store_false",
                          help="leave reader comments out (the default)")
    p.add_argument("--no-tables", dest="tables", action="store_false", help="leave tables out")
    p.add_argument("--no-images", dest="images", action="store_false", help="leave images out")
    p.add_argument("--no-links", dest="links", action="store_false", help="keep the text of links, not the links")
    parallel.add_arguments(p)
    p.set_defaults(run=run_extract, comments=False)


def _pages(args):
    """(path, path relative to its folder or None) for every input, in order."""
    for arg in args.pages:
        if arg != "-" and os.path.isdir(arg):
            found = []
            for dirpath, dirnames, filenames in os.walk(arg):
                dirnames.sort()
                for name in sorted(filenames):
                    if name.lower().endswith(PAGE_SUFFIXES):
                        full = os.path.join(dirpath, name)
                        found.append((full, os.path.relpath(full, arg)))
            if not found:
                raise io.CommandError(f"no *.html or *.htm files in {arg}", io.EXIT_INPUT)
            yield from found
        else:
            yield arg, None


def _read_page(path):
    text = io.read_text(path)
    # A NUL byte never occurs in a web page's text; it marks a binary file.
    if "\x00" in text[:65536]:
        name = "standard input" if path == "-" else path
        raise io.CommandError(f"{name} is not an HTML page (binary data)")
    return text


def _extract(text, args):
    ir = io.call(lambda: tolvane.extract(
        text,
        include_comments=args.comments,
        include_tables=args.tables,
        include_images=args.images,
        include_links=args.links,
        favor=args.favor,
        base_url=args.base_url,
    ))
    if args.format == "json":
        return ir
    return io.call(tolvane.render, ir, args.format)


def _target(out_dir, path, rel, fmt):
    """The output file of one page: its path below the folder given, or its
    file name, with the format's extension."""
    if rel is None:
        rel = "stdin" if path == "-" else os.path.basename(path)
    return os.path.join(out_dir, os.path.splitext(rel)[0] + EXTENSIONS[fmt])


def run_extract(args):
    pages = list(_pages(args))
    to_folder = bool(args.output) and args.output != "-" and (
        len(pages) > 1 or any(rel is not None for _, rel in pages) or os.path.isdir(args.output)
        or args.output.endswith(os.sep))
    failed = 0

    def work(page):
        try:
            return _extract(_read_page(page[0]), args), None
        except io.CommandError as e:
            return None, e

    # Standard input is read once, by the one worker.
    jobs = 1 if any(path == "-" for path, _ in pages) else args.jobs
    with parallel.Progress(quiet=args.quiet, unit_name="pages") as bar:
        for (path, rel), (result, error) in parallel.ordered_map(work, pages, jobs=jobs):
            bar.advance(len(result or ""))
            try:
                if error is not None:
                    raise error
                if to_folder:
                    target = _target(args.output, path, rel, args.format)
                    try:
                        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
                    except OSError as e:
                        raise io.CommandError(f"cannot write {target}: {e.strerror or e}") from None
                    io.write_output(result, target)
                else:
                    io.write_output(result, args.output)
            except io.CommandError as e:
                if e.code == io.EXIT_USAGE:
                    raise
                print(f"vyr: error: {e}", file=sys.stderr)
                failed += 1
    return io.EXIT_INPUT if failed else io.EXIT_OK
