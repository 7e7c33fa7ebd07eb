"""Import throughput over the real corpora, beside the parsers' own.

    PYTHONPATH=build/dev:python python3 bench/bench_import.py [ROUNDS]

Prints MB/s of input for import_html (generic and readability modes) over
the 170 saved web pages and for import_markdown over the Markdown documents
and the SKILL.md files, each the best of ROUNDS passes (default 5), beside
the parse-only figures of Gumbo and md4c on the same files (a small C
program, bench/parse_only.c, built here with cc). The import figures
include everything a caller pays for: the tree guard, parsing, conversion,
the JSON IR text and the Python string.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent


def corpora():
    for c in (os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora", "/work/shared/corpora"):
        if c and pathlib.Path(c, "html").is_dir():
            return pathlib.Path(c)
    sys.exit("corpora not found: set VYR_CORPORA")


def best_rate(fn, texts, rounds):
    total = sum(len(t.encode("utf-8")) for t in texts)
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        for t in texts:
            fn(t)
        best = min(best, time.perf_counter() - t0)
    return total / 1e6 / best, total


def parse_only(kind, files, rounds):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        return None
    with tempfile.TemporaryDirectory() as d:
        exe = os.path.join(d, "parse_only")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gumbo", "md4c"], capture_output=True, text=True)
        cmd = [cc, "-O2", str(ROOT / "bench" / "parse_only.c"), "-o", exe] + flags.stdout.split()
        if subprocess.run(cmd, capture_output=True).returncode != 0:
            return None
        out = subprocess.run([exe, kind, str(rounds)] + [str(f) for f in files], capture_output=True, text=True)
        return float(out.stdout) if out.returncode == 0 else None


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    root = corpora()
    pages = sorted((root / "html").glob("*/source.html"))
    markdown = sorted((root / "markdown" / "docs").glob("*.md")) + sorted((root / "skills").glob("*.md"))
    # Pages are handed over as the import sees them: decoded, then UTF-8.
    page_texts = [p.read_text(encoding="utf-8", errors="replace") for p in pages]
    md_texts = [p.read_text(encoding="utf-8", errors="replace") for p in markdown]
    with tempfile.TemporaryDirectory() as d:
        # The same bytes for the C program as for the import.
        page_files, md_files = [], []
        for i, t in enumerate(page_texts):
            f = pathlib.Path(d, "p%d.html" % i)
            f.write_text(t, encoding="utf-8")
            page_files.append(f)
        for i, t in enumerate(md_texts):
            f = pathlib.Path(d, "m%d.md" % i)
            f.write_text(t, encoding="utf-8")
            md_files.append(f)
        gumbo = parse_only("html", page_files, rounds)
        md4c = parse_only("markdown", md_files, rounds)

    generic, html_bytes = best_rate(lambda t: tolvane.import_html(t), page_texts, rounds)
    readability, _ = best_rate(lambda t: tolvane.import_html(t, True), page_texts, rounds)
    md, md_bytes = best_rate(tolvane.import_markdown, md_texts, rounds)

    def fmt(x):
        return "   n/a" if x is None else "%6.1f" % x

    print("HTML: %d pages, %.2f MB" % (len(page_texts), html_bytes / 1e6))
    print("  import_html (generic)       %s MB/s" % fmt(generic))
    print("  import_html (readability)   %s MB/s" % fmt(readability))
    print("  Gumbo parse only            %s MB/s" % fmt(gumbo))
    print("Markdown: %d files, %.2f MB" % (len(md_texts), md_bytes / 1e6))
    print("  import_markdown             %s MB/s" % fmt(md))
    print("  md4c parse only             %s MB/s" % fmt(md4c))


if __name__ == "__main__":
    main()
