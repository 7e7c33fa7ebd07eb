"""vyr extract: the main content of web pages, with their metadata, as JSON
IR or rendered. Takes files, folders (every *.html and *.htm below them) and
- for standard input; a page that cannot be read is reported and the others
are still processed. Written to a folder, each page's output keeps the
page's path below the inputs' common folder, so that no two pages share an
output file and no output is a page being read."""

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
    p.add_argument("--encoding", metavar="NAME",
                   help="decode every page as NAME instead of finding its encoding from a byte order mark, "
                   "a <meta> charset or the bytes themselves")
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
    p.set_defaults(run=run_extract, comments=False, reads=PAGE_SUFFIXES)


def _pages(args):
    """(path, the input argument it was found through) for every page, in
    order."""
    for arg in args.pages:
        if arg != "-" and os.path.isdir(arg):
            found = []
            for dirpath, dirnames, filenames in os.walk(arg):
                dirnames.sort()
                for name in sorted(filenames):
                    if name.lower().endswith(PAGE_SUFFIXES):
                        found.append((os.path.join(dirpath, name), arg))
            if not found:
                raise io.CommandError(f"no *.html or *.htm files in {arg}", io.EXIT_INPUT)
            yield from found
        else:
            yield arg, arg


def _root(args):
    """The folder whose layout an output folder repeats: the one folder
    given alone, else the deepest folder holding every input."""
    named = [a for a in args.pages if a != "-"]
    if len(named) == 1 and os.path.isdir(named[0]):
        return os.path.abspath(named[0])
    places = [os.path.abspath(a) if os.path.isdir(a) else os.path.dirname(os.path.abspath(a)) for a in named]
    return os.path.commonpath(places) if places else os.getcwd()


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


def _target(out_dir, root, path, fmt):
    """The output file of one page: its path below `root`, below the output
    folder, with the format's extension."""
    rel = "stdin" if path == "-" else os.path.relpath(os.path.abspath(path), root)
    return os.path.join(out_dir, os.path.splitext(rel)[0] + EXTENSIONS[fmt])


def _targets(args, pages):
    """Every page's output file, refused as a whole (before any page is
    read) when two pages would share one or one would land on a page."""
    root = _root(args)
    targets, seen = [], {}
    inputs = [path for path, _ in pages]
    for path, _ in pages:
        target = _target(args.output, root, path, args.format)
        key = os.path.normcase(os.path.abspath(target))
        if key in seen:
            raise io.CommandError(f"{io.display_name(path)} and {io.display_name(seen[key])} would both be written "
                                  f"to {target}; give them separately", io.EXIT_USAGE)
        seen[key] = path
        problem = io.output_conflict(target, inputs + args.pages, PAGE_SUFFIXES)
        if problem:
            raise io.CommandError(problem, io.EXIT_USAGE)
        targets.append(target)
    return targets


def run_extract(args):
    io.check_encoding(args.encoding)
    pages = list(_pages(args))
    to_folder = bool(args.output) and args.output != "-" and (
        len(pages) > 1 or any(os.path.isdir(arg) for _, arg in pages) or os.path.isdir(args.output)
        or args.output.endswith(os.sep))
    targets = _targets(args, pages) if to_folder else [args.output] * len(pages)
    failed = 0

    def work(page):
        try:
            return _extract(io.read_page(page[0], args.encoding), args), None
        except io.CommandError as e:
            return None, e

    # Standard input is read once, by the one worker.
    jobs = 1 if any(path == "-" for path, _ in pages) else args.jobs
    with parallel.Progress(quiet=args.quiet, unit_name="pages") as bar:
        for (_, (result, error)), target in zip(parallel.ordered_map(work, pages, jobs=jobs), targets):
            bar.advance(len(result or ""))
            try:
                if error is not None:
                    raise error
                if to_folder:
                    try:
                        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
                    except OSError as e:
                        raise io.CommandError(f"cannot write {target}: {e.strerror or e}") from None
                    io.write_output(result, target)
                else:
                    io.write_output(result, target)
            except io.CommandError as e:
                if e.code == io.EXIT_USAGE:
                    raise
                print(f"vyr: error: {e}", file=sys.stderr)
                failed += 1
    return io.EXIT_INPUT if failed else io.EXIT_OK
