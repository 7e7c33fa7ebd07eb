"""vyr batch: one operation over a corpus (files, folders, JSON Lines, WARC),
on a thread pool, into one JSON Lines or Parquet file.

Every input record becomes one output record {"id", "url", "format",
"output", "error"}, in input order; a record that fails says why in "error"
and the run goes on. Memory is bounded by the records in flight: inputs are
read as they are needed, outputs written as they come. The output appears
under its name only once the run is complete (a temporary file beside it is
renamed), so Ctrl-C leaves no half-written file behind.
"""

import fnmatch
import json
import os
import sys
import tempfile

from tolvane import convert

from vyr_cli import io, parallel

# File name endings of the files a folder contributes, by the operation's
# input kind. Files named on the command line are taken whatever their name.
FOLDER_SUFFIXES = {
    "html": (".html", ".htm", ".xhtml"),
    "markdown": (".md", ".markdown", ".mdown", ".mkd"),
    "vyr": (".vyr",),
    "skill": (".vyr", "SKILL.md"),
}
JSONL_SUFFIXES = (".jsonl", ".ndjson", ".jsonl.gz", ".ndjson.gz")
WARC_SUFFIXES = (".warc", ".warc.gz", ".arc", ".arc.gz")
HTML_TYPES = ("text/html", "application/xhtml+xml")
PARQUET_ROWS = 512  # records per Parquet row group: the output's share of memory
PARQUET_BYTES = 32 << 20
# Input text in flight at once. Importing a page holds some fifty times its
# size for a moment (the HTML parser's tree, the document, the JSON), so
# this, not the number of jobs, is what bounds the memory of a run.
INFLIGHT_MB = 2.0


def register(sub):
    p = sub.add_parser(
        "batch", help="run one operation over many inputs (files, folders, JSON Lines, WARC) into one file",
        description="Runs OP over every input record and writes one record per input, in input order, to OUT: "
        "JSON Lines {id, url, format, output, error}, or Parquet when OUT ends in .parquet. A failing "
        "record carries its error and the run goes on.")
    p.add_argument("op", metavar="OP", choices=sorted(convert.OPS), help="operation: " + ", ".join(sorted(convert.OPS)))
    p.add_argument("inputs", metavar="INPUT", nargs="+",
                   help="a file, a folder (its files of the operation's kind, recursively), a JSON Lines file "
                   "(.jsonl: one {\"id\", \"html\"|\"text\"} per line) or a WARC file (.warc, .warc.gz: its HTML "
                   "responses)")
    p.add_argument("-f", "--format", default="json", choices=convert.FORMATS, metavar="FORMAT",
                   help="output format of each record (default json); scan and lint give json only")
    p.add_argument("-o", "--output", required=True, metavar="OUT",
                   help="output file (.jsonl, or .parquet for Parquet), or - for JSON Lines on standard output")
    p.add_argument("--glob", metavar="PATTERN",
                   help="folders: take the files whose name matches PATTERN (default: by the operation, "
                   "*.html for HTML, *.md for Markdown, *.vyr otherwise)")
    p.add_argument("--field", metavar="NAME", help="JSON Lines: the field holding the text (default: html or text)")
    p.add_argument("--strip-chrome", action="store_true", help="import-html: keep only the main content")
    p.add_argument("--encoding", metavar="NAME",
                   help="HTML files: decode every page as NAME instead of finding its encoding from a byte order "
                   "mark, a <meta> charset or the bytes themselves")
    p.add_argument("--min-confidence", type=io.confidence, default=0.5, metavar="X",
                   help="infer: threshold from 0 to 1 (default 0.5)")
    p.add_argument("--rules", choices=("all", "document"), default=None,
                   help="scan: all, the skill rules of vyr scan (default); document, the document scan")
    p.add_argument("--inflight-mb", type=float, default=INFLIGHT_MB, metavar="MB",
                   help=f"hold back records while those in flight hold more than MB of input text (default "
                   f"{INFLIGHT_MB:g}; one record always goes): converting a page takes tens of times its size")
    parallel.add_arguments(p)
    p.set_defaults(run=run_batch, reads=lambda args: FOLDER_SUFFIXES[convert.OPS[args.op][1]])


# ------------------------------------------------------------ inputs
#
# Each reader yields (record, nbytes): record is a dict with "id", "url" and
# "text" (or "error" when it could not be read), nbytes how far it moved
# through its input file, for the progress bar.


def _file_record(path):
    # Read by the worker (see _materialise), so that reading overlaps too.
    try:
        size = os.path.getsize(path)
    except OSError:
        size = 0
    return {"id": path, "url": None, "path": path}, size


def _read_file(record, html, encoding):
    """A file as `vyr import` and `vyr extract` read it: a page with its
    declared or detected encoding, any other text as UTF-8 (or as its byte
    order mark says)."""
    path = record.pop("path")
    try:
        record["text"] = io.read_page(path, encoding) if html else io.read_text(path)
    except io.CommandError as e:
        record["error"] = str(e)
    return record


def _materialise(record, html=False, encoding=None):
    """The record with its "text": files are read and WARC bodies decoded
    here, on the worker, rather than on the thread that feeds the pool."""
    if "path" in record:
        return _read_file(record, html, encoding)
    if "body" in record:
        body, charset = record.pop("body"), record.pop("charset")
        try:
            record["text"] = io.decode_page(body, record["id"], encoding, charset)
        except io.CommandError as e:
            record["error"] = str(e)
    return record


def _folder_files(folder, kind, pattern=None):
    # An entry starting with "." is an ending in any letter case; any other
    # is a whole file name (SKILL.md).
    suffixes = tuple(s for s in FOLDER_SUFFIXES[kind] if s.startswith("."))
    names = {s for s in FOLDER_SUFFIXES[kind] if not s.startswith(".")}
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            if fnmatch.fnmatch(name, pattern) if pattern else (name.lower().endswith(suffixes) or name in names):
                yield os.path.join(root, name)


def _open_maybe_gzip(path):
    if path.lower().endswith(".gz"):
        import gzip

        return gzip.open(path, "rb")
    return open(path, "rb")


def _jsonl_records(path, field):
    with _open_maybe_gzip(path) as f:
        for number, line in enumerate(f, 1):
            where = f"{path}:{number}"
            if not line.strip():
                yield None, len(line)
                continue
            try:
                record = json.loads(line)
                if not isinstance(record, dict):
                    raise ValueError("not a JSON object")
            except ValueError as e:
                yield {"id": where, "url": None, "error": f"{where}: invalid JSON Lines record: {e}"}, len(line)
                continue
            out = {"id": record.get("id", where), "url": record.get("url")}
            names = (field,) if field else ("html", "text")
            text = next((record[n] for n in names if isinstance(record.get(n), str)), None)
            if text is None:
                out["error"] = f"{where}: no text field {' or '.join(repr(n) for n in names)}"
            else:
                out["text"] = text
            yield out, len(line)


def _charset(content_type):
    for part in content_type.split(";")[1:]:
        key, _, value = part.strip().partition("=")
        if key.strip().lower() == "charset":
            return value.strip().strip("\"'") or None
    return None


def _warc_records(path):
    try:
        from warcio.archiveiterator import ArchiveIterator
    except ImportError:
        raise io.CommandError("reading WARC files needs warcio: pip install 'tolvane[batch]'") from None
    with open(path, "rb") as raw:
        position = 0
        for rec in ArchiveIterator(raw, arc2warc=True):
            if rec.rec_type != "response" or rec.http_headers is None:
                continue
            content_type = rec.http_headers.get_header("Content-Type") or ""
            if content_type.split(";")[0].strip().lower() not in HTML_TYPES:
                continue
            rid = rec.rec_headers.get_header("WARC-Record-ID")
            url = rec.rec_headers.get_header("WARC-Target-URI")
            try:
                record = {"id": rid, "url": url, "body": rec.content_stream().read(), "charset": _charset(content_type)}
            except Exception as e:  # a broken record (bad gzip member, truncated body) is that record's error
                record = {"id": rid, "url": url, "error": f"unreadable WARC record: {e}"}
            now = raw.tell()
            yield record, max(0, now - position)
            position = now


def _text_size(entry):
    record, nbytes = entry
    body = record.get("body", record.get("text"))
    return len(body) if body is not None else nbytes


def _input_kind(path):
    lower = path.lower()
    if lower.endswith(JSONL_SUFFIXES):
        return "jsonl"
    if lower.endswith(WARC_SUFFIXES):
        return "warc"
    return "file"


def plan(inputs, kind, pattern=None):
    """The input files with their reader kind, and their total size in bytes
    (the progress bar's 100%). A missing input is a usage error, found
    before any work starts."""
    files, total = [], 0
    for path in inputs:
        if os.path.isdir(path):
            for f in _folder_files(path, kind, pattern):
                files.append((f, "file"))
        elif os.path.exists(path):
            files.append((path, _input_kind(path)))
        else:
            raise io.CommandError(f"no such file or folder: {path}", io.EXIT_USAGE)
    for f, _ in files:
        try:
            total += os.path.getsize(f)
        except OSError:
            pass
    return files, total


def records(files, field):
    """(record, nbytes) for every record of every input, in order."""
    for path, how in files:
        if how == "jsonl":
            yield from _jsonl_records(path, field)
        elif how == "warc":
            yield from _warc_records(path)
        else:
            yield _file_record(path)


# ------------------------------------------------------------ outputs


class _JsonLinesWriter:
    def __init__(self, f):
        self.f = f

    def write(self, done):
        out, line = done
        self.f.write(line)
        return out

    def close(self):
        pass


class _ParquetWriter:
    COLUMNS = ("id", "url", "format", "output", "error")

    def __init__(self, path):
        try:
            import pyarrow as pa
            import pyarrow.parquet as pq
        except ImportError:
            raise io.CommandError("writing Parquet needs pyarrow: pip install 'tolvane[batch]'") from None
        self.pa = pa
        self.schema = pa.schema([(c, pa.string()) for c in self.COLUMNS])
        self.writer = pq.ParquetWriter(path, self.schema, compression="zstd")
        self.rows = {c: [] for c in self.COLUMNS}
        self.nbytes = 0

    def write(self, out):
        self._add(out)
        return out

    def _add(self, out):
        for c in self.COLUMNS:
            value = out[c]
            self.rows[c].append(None if value is None else str(value))
        self.nbytes += len(out["output"] or "")
        if len(self.rows["id"]) >= PARQUET_ROWS or self.nbytes >= PARQUET_BYTES:
            self.flush()

    def flush(self):
        if self.rows["id"]:
            self.writer.write_table(self.pa.table(self.rows, schema=self.schema))
            self.rows = {c: [] for c in self.COLUMNS}
            self.nbytes = 0

    def close(self):
        self.flush()
        self.writer.close()


# ------------------------------------------------------------ run


def _steady_malloc():
    """Keeps glibc's heap from growing with the length of a run. Its mmap
    threshold rises each time a large block is freed, after which the large
    outputs of later records land in the heap, where freed space between
    live blocks is not given back; per-thread arenas multiply that. A fixed
    1 MB threshold (which also stops the rising) and two arenas keep the
    resident set near what the records in flight need. Elsewhere (no glibc)
    nothing is done."""
    try:
        import ctypes

        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError, ImportError):
        return
    m_mmap_threshold, m_arena_max = -3, -8
    mallopt(m_mmap_threshold, 1 << 20)
    mallopt(m_arena_max, 2)


def run_batch(args):
    try:
        convert.check(args.op, args.format)
    except ValueError as e:
        raise io.CommandError(str(e), io.EXIT_USAGE) from None
    kind = convert.OPS[args.op][1]
    parquet = args.output.lower().endswith(".parquet")
    if args.output == "-" and parquet:
        raise io.CommandError("Parquet output needs a file", io.EXIT_USAGE)
    files, total = plan(args.inputs, kind, args.glob)
    _steady_malloc()
    options = {}
    if args.strip_chrome:
        if args.op != "import-html":
            raise io.CommandError("--strip-chrome applies to import-html only", io.EXIT_USAGE)
        options["strip_chrome"] = True
    if args.op == "infer":
        options["min_confidence"] = args.min_confidence
    if args.rules is not None:
        if args.op != "scan":
            raise io.CommandError("--rules applies to scan only", io.EXIT_USAGE)
        options["rules"] = args.rules
    io.check_encoding(args.encoding)
    html = kind == "html"
    if args.encoding is not None and not html:
        raise io.CommandError("--encoding applies to the HTML operations only", io.EXIT_USAGE)

    def work(entry):
        record, _ = entry
        out = convert.convert_record(_materialise(record, html, args.encoding), args.op, args.format, field="text",
                                     **options)
        # Serialising on the worker keeps the feeding thread free.
        return out if parquet else (out, json.dumps(out, ensure_ascii=False) + "\n")

    tmp = None
    if args.output != "-":
        directory = os.path.dirname(os.path.abspath(args.output))
        try:
            fd, tmp = tempfile.mkstemp(prefix=".vyr-batch-", dir=directory)
        except OSError as e:
            raise io.CommandError(f"cannot write {args.output}: {e.strerror or e}") from None
        os.close(fd)
        parallel.temporaries.add(tmp)  # removed by an interrupted run

    def discard():
        if tmp is not None:
            parallel.temporaries.discard(tmp)
            try:
                os.unlink(tmp)
            except OSError:
                pass

    failed = 0
    try:
        if parquet:
            writer = _ParquetWriter(tmp)
            handle = None
        else:
            handle = open(tmp, "w", encoding="utf-8", newline="\n") if tmp else sys.stdout
            writer = _JsonLinesWriter(handle)
        entries = ((r, n) for r, n in records(files, args.field) if r is not None)
        with parallel.Progress(total, quiet=args.quiet, unit_name="records") as bar:
            done_in_order = parallel.ordered_map(work, entries, jobs=args.jobs, cost=_text_size,
                                                 budget=args.inflight_mb * 1e6)
            for (_, nbytes), done in done_in_order:
                out = writer.write(done)
                failed += out["error"] is not None
                bar.advance(nbytes)
        writer.close()
        if handle is not None and tmp is not None:
            handle.close()
    except BaseException:
        discard()
        raise
    if tmp is not None:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, args.output)
        parallel.temporaries.discard(tmp)
    if not args.quiet:
        print(f"vyr batch: {bar.items} records, {failed} failed", file=sys.stderr)
    return io.EXIT_OK
