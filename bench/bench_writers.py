"""Throughput of `compile` to every output format on a generated 10 MB VYR
document (bench/gen_doc.py), in MB of VYR input per second; the best of a
few runs. "json" is the parse and the JSON IR writer alone, the baseline
that every writer adds to. A second table times the Markdown writer on
quotes nested to the parser's depth cap around long text, where a writer
that re-copied every level would fall behind.

    PYTHONPATH=build/dev:python python3 bench/bench_writers.py [--mb 10] [--runs 3]
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tolvane  # noqa: E402
from gen_doc import generate  # noqa: E402

FORMATS = ["json", "html", "markdown", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact"]


def best_time(fn, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def table(title, source, formats, runs):
    mb = len(source.encode("utf-8")) / (1024 * 1024)
    print("%s (%.1f MB of VYR)" % (title, mb))
    print("  %-18s %9s %10s %12s" % ("format", "seconds", "MB/s", "output MB"))
    for fmt in formats:
        out = tolvane.compile(source, fmt)
        t = best_time(lambda: tolvane.compile(source, fmt), runs)
        print("  %-18s %9.3f %10.1f %12.1f" % (fmt, t, mb / t, len(out.encode("utf-8")) / (1024 * 1024)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mb", type=float, default=10.0, help="size of the generated document (default 10)")
    ap.add_argument("--runs", type=int, default=3, help="runs per format; the best counts (default 3)")
    args = ap.parse_args()
    table("Generated document", generate(int(args.mb * 1024 * 1024)), FORMATS, args.runs)
    lines = ["deep quote line %d with some words after it" % i for i in range(20000)]
    deep = "> " * 256 + ("\n" + "> " * 256).join(lines) + "\n"
    print()
    table("Quotes 256 deep", deep, ["json", "markdown", "html", "lml"], args.runs)


if __name__ == "__main__":
    main()
