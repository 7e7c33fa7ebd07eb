"""Skill bundle throughput: the fingerprint of a large bundle against
hashlib.sha256 over the same bytes in the same run, the folder walk of the
`vyr` command over many small files, and the memory a very large file costs
the streaming walk.

    PYTHONPATH=build/dev:python python3 bench/bundle.py [--mb 100] [--files 100000] [--big-gb 0]

Each figure is the best of --repeat runs. --big-gb N writes a sparse file of
N GB (no disk space used) and reports the walk's peak resident memory.
"""

import argparse
import hashlib
import os
import resource
import sys
import tempfile
import time

import tolvane

from vyr_cli.commands import bundle

SKILL = b"---\nname: bench\ndescription: Benchmark skill.\n---\n# Bench\n\nRun `assets/blob.bin`.\n"


def best(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def best_pair(repeat, ours, ref):
    """Best times of two functions run alternately, so that a busy machine
    slows both alike."""
    a, b = [], []
    for _ in range(repeat):
        for fn, times in ((ours, a), (ref, b)):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
    return min(a), min(b)


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def big_bundle(mb, repeat):
    blob = os.urandom(mb << 20)
    files = {"SKILL.md": SKILL, "assets/blob.bin": blob}
    ours, ref = best_pair(repeat, lambda: tolvane.hash_bundle(files), lambda: hashlib.sha256(blob).digest())
    print(f"hash_bundle, {mb} MB in memory:   {mb / ours:8.0f} MB/s   hashlib.sha256: {mb / ref:8.0f} MB/s   "
          f"ratio {ref / ours:.2f}x")

    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "SKILL.md"), "wb") as f:
            f.write(SKILL)
        os.mkdir(os.path.join(tmp, "assets"))
        path = os.path.join(tmp, "assets", "blob.bin")
        with open(path, "wb") as f:
            f.write(blob)

        def walk():
            files, links = bundle.collect(tmp)
            tolvane.hash_bundle(files, links)

        def read_and_hash():
            h = hashlib.sha256()
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(bundle.CHUNK)
                    if not chunk:
                        break
                    h.update(chunk)

        ours, ref = best_pair(repeat, walk, read_and_hash)
        print(f"vyr hash walk, {mb} MB on disk:   {mb / ours:8.0f} MB/s   read + hashlib:  {mb / ref:8.0f} MB/s   "
              f"ratio {ref / ours:.2f}x")


def many_files(count, repeat):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "SKILL.md"), "wb") as f:
            f.write(SKILL)
        start = time.perf_counter()
        for i in range(count):
            folder = os.path.join(tmp, f"d{i // 1000:03d}")
            if i % 1000 == 0:
                os.mkdir(folder)
            with open(os.path.join(folder, f"f{i:06d}.txt"), "wb") as f:
                f.write(b"small file %d\n" % i)
        made = time.perf_counter() - start

        collected = {}

        def walk():
            files, links = bundle.collect(tmp)
            collected["files"] = files
            tolvane.hash_bundle(files, links)

        total = best(repeat, walk)
        files = collected["files"]
        manifest_only = best(repeat, lambda: tolvane.hash_bundle(files))
        in_memory = {"SKILL.md": SKILL}
        in_memory.update({f"d{i // 1000:03d}/f{i:06d}.txt": b"small file %d\n" % i for i in range(count)})
        module = best(repeat, lambda: tolvane.hash_bundle(in_memory))
        print(f"{count} small files: walk + hash {total:.2f} s ({total / count * 1e6:.1f} us/file); "
              f"manifest from digests {manifest_only:.3f} s; module over bytes {module:.3f} s "
              f"(creating them took {made:.1f} s)")


def huge_file(gb):
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "SKILL.md"), "wb") as f:
            f.write(SKILL)
        path = os.path.join(tmp, "huge.bin")
        with open(path, "wb") as f:
            f.truncate(gb << 30)
        before = peak_rss_mb()
        start = time.perf_counter()
        files, links = bundle.collect(tmp)
        tolvane.hash_bundle(files, links)
        took = time.perf_counter() - start
        print(f"{gb} GB sparse file: {took:.1f} s ({(gb << 10) / took:.0f} MB/s); peak resident memory "
              f"{before:.0f} MB before, {peak_rss_mb():.0f} MB after")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--files", type=int, default=100_000)
    ap.add_argument("--big-gb", type=int, default=0)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)
    print(f"python {sys.version.split()[0]}")
    if args.mb:
        big_bundle(args.mb, args.repeat)
    if args.files:
        many_files(args.files, args.repeat)
    if args.big_gb:
        huge_file(args.big_gb)


if __name__ == "__main__":
    main()
