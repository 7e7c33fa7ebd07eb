"""The VYR writer beside the Markdown writer: the same generated document
compiled to each (the parse is the same, so the difference is the writers'),
at two sizes to show the work grows linearly. Prints figures; never fails.

    PYTHONPATH=build/dev:python python3 bench/vyr_writer.py [--mb 4]
"""

import argparse
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import tolvane  # noqa: E402
from gen_doc import generate  # noqa: E402


def best(f, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=4)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    print("%-8s %-10s %12s %10s" % ("size", "format", "compile s", "MB/s"))
    for mb in (args.mb / 4, args.mb):
        src = generate(int(mb * 1024 * 1024))
        n = len(src.encode()) / 1e6
        for fmt in ("markdown", "vyr", "markdown", "vyr"):
            t = best(lambda: tolvane.compile(src, fmt), args.rounds)
            print("%-8s %-10s %12.4f %10.1f" % ("%.1f MB" % n, fmt, t, n / t))

if __name__ == "__main__":
    main()
