"""Throughput of `vyr batch` on a WARC file built from the corpus pages, at
-j 1 and -j N, beside the same records on a Dask LocalCluster of N worker
processes; and the peak memory of `vyr batch` on a large generated WARC.

    PYTHONPATH=build/dev:python python3 bench/batch.py [--jobs 2] [--repeat 4] [--memory-gb 1]

The WARC holds the 170 pages (--repeat times, each copy under its own URL),
gzip-compressed per record as crawls store them. `vyr batch import-html`
runs as its own process, so its figure includes start-up, reading and
decompressing the WARC and writing JSON Lines; the Dask figure covers only
the computation on an already running cluster, reading the same WARC in
the driver. --memory-gb builds a WARC of that size (uncompressed, in a
temporary folder, deleted afterwards) and reports the batch's peak resident
set (0 skips it). Needs warcio; Dask figures need dask and distributed. A
tool, not a test: it never fails on a figure.
"""

import argparse
import io
import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import time

import corpora

ROOT = pathlib.Path(__file__).resolve().parent.parent


def corpora_root():
    return corpora.find("html")


def write_warc(path, pages, repeat=1, target_bytes=None, gzip=True):
    from warcio.statusandheaders import StatusAndHeaders
    from warcio.warcwriter import WARCWriter

    count = 0
    with open(path, "wb") as f:
        writer = WARCWriter(f, gzip=gzip)
        copy = 0
        while True:
            for name, body in pages:
                http = StatusAndHeaders("200 OK", [("Content-Type", "text/html; charset=utf-8"),
                                                   ("Content-Length", str(len(body)))], protocol="HTTP/1.1")
                rec = writer.create_warc_record(f"https://example.org/{copy}/{name}", "response",
                                                payload=io.BytesIO(body), http_headers=http)
                writer.write_record(rec)
                count += 1
            copy += 1
            if target_bytes is not None:
                if f.tell() >= target_bytes:
                    break
            elif copy >= repeat:
                break
    return count


def run_batch(warc, out, jobs, extra=()):
    """(seconds, peak resident set in MB) of one `vyr batch` process."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [env.get("PYTHONPATH"), str(ROOT / "python")]))
    cmd = [sys.executable, "-m", "vyr_cli", "batch", "import-html", str(warc), "-o", str(out), "-q", "-j", str(jobs),
           *extra]
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"vyr batch failed with {proc.returncode}")
    return seconds, usage.ru_maxrss / 1024


def dask_rate(warc, workers):
    try:
        import dask.bag as db
        import distributed
    except ImportError:
        return None, "dask or distributed is not installed"
    sys.path.insert(0, str(ROOT / "python"))
    from warcio.archiveiterator import ArchiveIterator

    from tolvane.dask import convert_bag

    records = []
    with open(warc, "rb") as f:
        for rec in ArchiveIterator(f):
            if rec.rec_type == "response":
                records.append({"id": rec.rec_headers.get_header("WARC-Record-ID"),
                                "url": rec.rec_headers.get_header("WARC-Target-URI"),
                                "html": rec.content_stream().read().decode("utf-8", errors="replace")})
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        # Scatter first, so that the timing covers the conversion, not the
        # shipping of the inputs.
        bag = db.from_sequence(records, npartitions=workers * 8)
        bag = client.persist(bag)
        distributed.wait(bag)
        start = time.perf_counter()
        out = client.compute(convert_bag(bag, "import-html", "json")).result()
        seconds = time.perf_counter() - start
    assert len(out) == len(records)
    return len(records) / seconds, f"{workers} worker processes, 1 thread each, cluster running"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--repeat", type=int, default=4, help="copies of the corpus pages in the WARC")
    ap.add_argument("--memory-gb", type=float, default=1.0)
    ap.add_argument("--no-dask", action="store_true")
    args = ap.parse_args()
    try:
        import warcio  # noqa: F401
    except ImportError:
        raise SystemExit("warcio is not installed: pip install 'tolvane[batch]'") from None
    root = corpora_root()
    if root is None:
        raise SystemExit("corpora not found: set VYR_CORPORA")
    pages = [(p.parent.name, p.read_bytes()) for p in sorted((root / "html").glob("*/source.html"))]
    print(f"{platform.python_implementation()} {platform.python_version()}, {os.cpu_count()} cores")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="vyr-bench-batch-"))
    try:
        warc = tmp / "pages.warc.gz"
        n = write_warc(warc, pages, repeat=args.repeat)
        mb = sum(len(b) for _, b in pages) * args.repeat / 1e6
        print(f"WARC: {n} pages ({mb:.1f} MB of HTML, {warc.stat().st_size / 1e6:.1f} MB gzipped)")
        for jobs in sorted({1, args.jobs}):
            seconds, rss = run_batch(warc, tmp / "out.jsonl", jobs)
            print(f"  vyr batch import-html -j {jobs}: {n / seconds:7.1f} pages/s  {mb / seconds:6.1f} MB/s  "
                  f"({seconds:.1f} s, peak {rss:.0f} MB)", flush=True)
        # Before Dask: a child's peak resident set counts the pages it shares
        # with this process between fork and exec, and after a LocalCluster
        # this process holds about 480 MB.
        if args.memory_gb > 0:
            big = tmp / "big.warc"
            big_n = write_warc(big, pages, target_bytes=int(args.memory_gb * 1e9), gzip=False)
            size = big.stat().st_size
            seconds, rss = run_batch(big, tmp / "big.jsonl", args.jobs)
            print(f"  {size / 1e9:.2f} GB WARC ({big_n} pages), -j {args.jobs}: peak resident set {rss:.0f} MB, "
                  f"{big_n / seconds:.1f} pages/s, {size / 1e6 / seconds:.1f} MB/s")
        if not args.no_dask:
            rate, note = dask_rate(warc, args.jobs)
            if rate is None:
                print(f"  Dask LocalCluster: skipped ({note})")
            else:
                print(f"  Dask LocalCluster:            {rate:7.1f} pages/s  {rate * mb / n:6.1f} MB/s  ({note})")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
