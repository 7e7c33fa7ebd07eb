"""Words of the real pages that import_html keeps, and tokens it glues.

    PYTHONPATH=build/dev:python python3 bench/html_words.py [--strip] [--show N]

For every page of the HTML corpus (`$VYR_CORPORA/html` or `../shared/corpora/html`
beside the repository): the visible words of the body (html5lib's tree,
tests/visible_words.py) against the words of import_html's result. Prints
the words kept (as a multiset), the distinct visible words missing, and the
glued tokens: tokens of the result that are consecutive visible words joined
and no visible word. With --show, the pages with the most glued tokens and
their tokens. A tool, not a test: it prints figures and never fails.
"""

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import corpora  # noqa: E402
import tolvane  # noqa: E402
from visible_words import compare, ir_text, visible_words, words  # noqa: E402


def corpus():
    root = corpora.find("html") or corpora.DEFAULT
    return sorted(p for p in (root / "html").iterdir() if (p / "source.html").is_file())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--strip", action="store_true", help="import with strip_chrome (default: the whole body)")
    ap.add_argument("--show", type=int, default=0, help="list the N pages with the most glued tokens")
    args = ap.parse_args()
    kept = total = missing = glued = pages_glued = pages_missing = 0
    worst = []
    pages = corpus()
    for folder in pages:
        source = (folder / "source.html").read_text(encoding="utf-8", errors="replace")
        got = words(ir_text(tolvane.import_html(source, args.strip)))
        k, t, m, g = compare(visible_words(source), got)
        kept += k
        total += t
        missing += len(m)
        glued += len(g)
        pages_glued += bool(g)
        pages_missing += bool(m)
        worst.append((len(g), len(m), folder.name, g[:12], m[:12]))
    print(f"pages: {len(pages)}")
    print(f"visible words kept: {kept}/{total} ({kept / max(1, total):.4%})")
    print(f"distinct visible words missing: {missing} on {pages_missing} pages")
    print(f"glued tokens: {glued} on {pages_glued} pages")
    for n, _, name, g, m in sorted(worst, reverse=True)[: args.show]:
        print(f"  {name}: {n} glued {g} missing {m}")


if __name__ == "__main__":
    main()
