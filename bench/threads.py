"""Thread scaling of the module: the same work done by 1 thread, then split
between N threads (2 by default), and the speed-up (time with 1 thread /
time with N). Each function runs with the interpreter lock released, so
on a machine with N idle cores the ratio approaches N.

    PYTHONPATH=build/dev:python python3 bench/threads.py [--threads 2] [--rounds 3] [--mb 10]
    pypy3 bench/threads.py ...          # with the module installed for PyPy

Workloads: import_html, clean_html and (when the module has it) extract over
the 170 corpus pages; compile to html of a generated document (--mb, four
compiles shared out); scan of the corpus skills. Each figure is the best of
--rounds runs, so that a busy moment of a shared machine weighs less.
"overlap" is the share of the N-thread run in which two or more threads
were inside a call at once: it shows that calls run in parallel even where
a loaded machine gives the process no second core to show it in the
speed-up. A tool, not a test: it never fails on a figure.
"""

import argparse
import os
import pathlib
import platform
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

import tolvane  # noqa: E402
from gen_doc import generate  # noqa: E402


def corpora_root():
    for c in (os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora"):
        if c and pathlib.Path(c, "skills").is_dir():
            return pathlib.Path(c)
    return None


def run_split(fn, items, threads):
    """(seconds, overlap) for `threads` threads calling fn on their share of
    items (item i goes to thread i % threads), started together. overlap is
    the share of the time in which at least two threads were inside a call:
    near 1 when calls run in parallel, near 0 when a lock serialises them.
    Unlike the speed-up, it does not depend on how busy the machine is."""
    shares = [items[i::threads] for i in range(threads)]
    barrier = threading.Barrier(threads + 1)
    spans = [[] for _ in range(threads)]

    def work(index):
        barrier.wait()
        for item in shares[index]:
            t0 = time.perf_counter()
            fn(item)
            spans[index].append((t0, time.perf_counter()))

    pool = [threading.Thread(target=work, args=(i,)) for i in range(threads)]
    for t in pool:
        t.start()
    barrier.wait()
    start = time.perf_counter()
    for t in pool:
        t.join()
    seconds = time.perf_counter() - start
    return seconds, overlap(spans, seconds)


def overlap(spans, seconds):
    events = sorted([(a, 1) for s in spans for a, _ in s] + [(b, -1) for s in spans for _, b in s])
    inside, last, both = 0, None, 0.0
    for t, step in events:
        if inside >= 2:
            both += t - last
        inside += step
        last = t
    return both / seconds if seconds else 0.0


def best(fn, items, threads, rounds):
    return min(run_split(fn, items, threads) for _ in range(rounds))


def workloads(mb):
    root = corpora_root()
    out = []
    if root is None:
        print("corpora not found (set VYR_CORPORA): only the generated document is measured")
    else:
        pages = [p.read_text(encoding="utf-8", errors="replace") for p in sorted((root / "html").glob("*/source.html"))]
        skills = [p.read_text(encoding="utf-8", errors="replace") for p in sorted((root / "skills").glob("*.md"))]
        out.append(("import_html", f"{len(pages)} pages", lambda s: tolvane.import_html(s), pages))
        out.append(("clean_html", f"{len(pages)} pages", tolvane.clean_html, pages))
        if hasattr(tolvane, "extract"):
            out.append(("extract", f"{len(pages)} pages", tolvane.extract, pages))
        out.append(("scan", f"{len(skills)} skills", tolvane.scan, skills))
    doc = generate(int(mb * 1024 * 1024))
    out.append(("compile html", f"4 x {mb:g} MB document", lambda s: tolvane.compile(s, "html"), [doc] * 4))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--mb", type=float, default=10)
    args = ap.parse_args()
    print(f"{platform.python_implementation()} {platform.python_version()}, {os.cpu_count()} cores, "
          f"1 vs {args.threads} threads, best of {args.rounds}")
    print(f"{'workload':<14} {'input':<22} {'MB':>7} {'1 thread':>12} {f'{args.threads} threads':>12} "
          f"{'speed-up':>9} {'overlap':>8}")
    for name, label, fn, items in workloads(args.mb):
        megabytes = sum(len(s.encode("utf-8")) for s in items) / 1e6
        for item in items[:2]:  # warm-up: first-call costs stay out of the figures
            fn(item)
        one, _ = best(fn, items, 1, args.rounds)
        many, both = best(fn, items, args.threads, args.rounds)
        print(f"{name:<14} {label:<22} {megabytes:7.1f} {megabytes / one:7.1f} MB/s {megabytes / many:7.1f} MB/s "
              f"{one / many:8.2f}x {both:8.0%}", flush=True)


if __name__ == "__main__":
    main()
