"""The VYR writer beside the Markdown writer: the same generated document
compiled to each (the parse is the same, so the difference is the writers'),
at two sizes to show the work grows linearly, the two compiles alternating
call by call. When the native driver is built (bench/writer_driver.cpp,
`-DVYR_DRIVERS=ON`; `make bench` builds it in build/bench), also the two
writers alone on one parsed tree. Prints figures; never fails.

    PYTHONPATH=build/bench:python python3 bench/vyr_writer.py [--mb 4] [--rounds 10]
"""

import argparse
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import tolvane  # noqa: E402
from gen_doc import generate  # noqa: E402
from run import WRITER_DRIVER, writer_times  # noqa: E402

FORMATS = ("markdown", "vyr")


def alternating(src, rounds):
    times = {fmt: [] for fmt in FORMATS}
    for fmt in FORMATS:
        tolvane.compile(src, fmt)  # warm-up
    for _ in range(rounds):
        for fmt in FORMATS:
            t = time.perf_counter()
            tolvane.compile(src, fmt)
            times[fmt].append(time.perf_counter() - t)
    return times


def show(size, what, times, n):
    for fmt in FORMATS:
        best, med = min(times[fmt]), statistics.median(times[fmt])
        print("%-8s %-22s %-9s %10.4f %10.4f %10.1f" % (size, what, fmt, best, med, n / med))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=float, default=4)
    ap.add_argument("--rounds", type=int, default=10)
    args = ap.parse_args()
    print("%-8s %-22s %-9s %10s %10s %10s" % ("size", "what", "format", "best s", "median s", "MB/s"))
    for mb in (args.mb / 4, args.mb):
        src = generate(int(mb * 1024 * 1024))
        n = len(src.encode()) / 1e6
        size = "%.1f MB" % n
        show(size, "compile", alternating(src, args.rounds), n)
        alone = writer_times(src, args.rounds * 3)
        if alone:
            show(size, "writer alone (native)", alone, n)
    if not WRITER_DRIVER.exists():
        print("(the native driver is not built: %s)" % WRITER_DRIVER)


if __name__ == "__main__":
    main()
