"""What a user gives a `vyr` command stays as it was, and what the command
writes holds all of it: no output lands on an input or on a file of a folder
being read, no two outputs share a file, every page is read whatever its
encoding, a binary file is refused with one message everywhere, and a
deeply nested import reaches any output format."""

import json
import re

import pytest

import tolvane

SKILL_MD = "---\nname: deploy\ndescription: Ships the site.\n---\n\n# Deploy\n\nRun it.\n"
PAGE = "<html><head><title>T</title></head><body><article><p>{}</p></article></body></html>"
STORY = "A story long enough to be the page's main content, with commas, clauses, and words. " * 3


@pytest.fixture
def skill(tmp_path):
    root = tmp_path / "skill"
    (root / "scripts").mkdir(parents=True)
    (root / "SKILL.md").write_text(SKILL_MD, encoding="utf-8")
    (root / "scripts" / "run.sh").write_text("echo hi\n", encoding="utf-8")
    return root


def _snapshot(folder):
    return {p: p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


@pytest.mark.parametrize("args, out", [
    (["extract", "{page}"], "{page}"),
    (["batch", "import-html", "{page}"], "{page}"),
    (["import", "{page}"], "{page}"),
    (["scan", "{skill}"], "{skill}/scripts/run.sh"),
    (["lock", "{skill}"], "{skill}/SKILL.md"),
    (["hash", "{skill}", "--manifest"], "{skill}/notes.vyr"),
    (["extract", "{site}"], "{site}"),
    (["extract", "{site}", "-f", "html"], "{site}/sub"),
], ids=["extract onto its page", "batch onto its page", "import onto its page", "scan into the skill",
        "lock onto SKILL.md", "hash into the skill", "extract into the folder read",
        "extract pages onto pages"])
def test_an_output_never_lands_on_what_is_read(vyr, tmp_path, skill, args, out):
    page = tmp_path / "p.html"
    page.write_text(PAGE.format(STORY), encoding="utf-8")
    site = tmp_path / "site"
    (site / "sub").mkdir(parents=True)
    (site / "index.html").write_text(PAGE.format(STORY), encoding="utf-8")
    (site / "sub" / "index.html").write_text(PAGE.format(STORY), encoding="utf-8")
    before = _snapshot(tmp_path)
    where = {"page": page, "skill": skill, "site": site}
    proc = vyr(*[a.format(**where) for a in args], "-o", out.format(**where), check=2)
    assert proc.stderr.startswith("vyr: error: the output ") and proc.stderr.count("\n") == 1
    assert _snapshot(tmp_path) == before


def test_an_output_beside_what_is_read_is_written(vyr, tmp_path, skill):
    # A new report in the folder scanned, or in the skill folder itself, is
    # no input and destroys nothing.
    vyr("scan", tmp_path, "-o", tmp_path / "report.txt", check=0)
    assert (tmp_path / "report.txt").exists()
    vyr("scan", skill, "--format", "sarif", "-o", skill / "vyr.sarif", check=0)
    assert (skill / "vyr.sarif").exists()
    key = tmp_path / "key"
    vyr("keygen", key, check=0)
    vyr("sign", skill, "--key", key, "-o", skill / "SKILL.sig", check=0)


def test_pages_of_the_same_name_keep_their_folders(vyr, tmp_path):
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        (tmp_path / name / "index.html").write_text(PAGE.format(f"Page {name}. {STORY}"), encoding="utf-8")
    vyr("extract", "a/", "b/", "-o", "out/", "-f", "markdown", cwd=tmp_path, check=0)
    for name in ("a", "b"):
        assert f"Page {name}." in (tmp_path / "out" / name / "index.md").read_text(encoding="utf-8")


def test_two_pages_for_one_output_file_are_refused_before_any_work(vyr, tmp_path):
    for folder in ("x/site", "y/site"):
        (tmp_path / folder).mkdir(parents=True)
        (tmp_path / folder / "index.html").write_text(PAGE.format(STORY), encoding="utf-8")
    (tmp_path / "x" / "page.html").write_text(PAGE.format(STORY), encoding="utf-8")
    (tmp_path / "x" / "page.htm").write_text(PAGE.format(STORY), encoding="utf-8")
    proc = vyr("extract", "x/page.html", "x/page.htm", "-o", "out/", cwd=tmp_path, check=2)
    assert proc.stderr == ("vyr: error: x/page.htm and x/page.html would both be written to out/page.json; "
                           "give them separately\n")
    assert not (tmp_path / "out").exists()


LATIN1 = PAGE.format("Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade. " + STORY).encode("latin-1")


@pytest.mark.parametrize("args", [
    ["import", "{page}", "-f", "markdown"],
    ["extract", "{page}", "-f", "markdown"],
    ["batch", "import-html", "{page}", "-f", "markdown", "-o", "-", "--quiet"],
], ids=["import", "extract", "batch"])
def test_an_undeclared_latin1_page_is_read_alike_everywhere(vyr, tmp_path, args):
    page = tmp_path / "p.html"
    page.write_bytes(LATIN1)
    out = vyr(*[a.format(page=page) for a in args], check=0).stdout
    assert "Caf\u00e9 cr\u00e8me, na\u00efve fa\u00e7ade." in out


@pytest.mark.parametrize("data", [
    "\ufeff<p>\u00e9t\u00e9 \u2603</p>".encode("utf-16-le"),
    "\ufeff<p>\u00e9t\u00e9 \u2603</p>".encode("utf-16-be"),
    "\ufeff<p>\u00e9t\u00e9 \u2603</p>".encode("utf-32-le"),
    "\ufeff<p>\u00e9t\u00e9 \u2603</p>".encode("utf-32-be"),
    "\ufeff<p>\u00e9t\u00e9 \u2603</p>".encode("utf-8"),
], ids=["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be", "utf-8"])
@pytest.mark.parametrize("command", ["import", "extract"])
def test_byte_order_marks(vyr, tmp_path, data, command):
    page = tmp_path / "p.html"
    page.write_bytes(data)
    assert "\u00e9t\u00e9 \u2603" in vyr(command, page, "-f", "markdown", check=0).stdout


def test_the_encoding_override(vyr, tmp_path):
    page = tmp_path / "p.html"
    page.write_bytes(PAGE.format("\u00c7a va. " + STORY).encode("cp1252"))
    for command in (["import", page], ["extract", page], ["batch", "import-html", page, "-o", "-", "--quiet"]):
        out = vyr(*command, "--encoding", "koi8-r", "-f", "markdown", check=0).stdout
        assert "\u00c7a va." not in out and "a va." in out
    proc = vyr("extract", page, "--encoding", "no-such", check=2)
    assert proc.stderr == "vyr: error: unknown encoding: no-such\n"


def test_a_utf16_source_is_read(vyr, tmp_path):
    f = tmp_path / "doc.vyr"
    f.write_bytes("\ufeff#title: T\n\nHi \u00e9.\n".encode("utf-16"))
    assert vyr("compile", f, "-f", "markdown", check=0).stdout == "# T\n\nHi \u00e9.\n"


BINARY = b"\x7fELF\x02\x01\x01\x00" + bytes(range(256)) * 64


@pytest.mark.parametrize("args", [
    ["import", "{f}", "--from", "html"],
    ["import", "{f}", "--from", "markdown"],
    ["extract", "{f}"],
    ["compile", "{f}", "-f", "html"],
    ["lint", "{f}"],
    ["batch", "import-html", "{f}", "-o", "-", "--quiet"],
], ids=["import html", "import markdown", "extract", "compile", "lint", "batch"])
def test_a_binary_file_is_refused_with_one_message(vyr, tmp_path, args):
    f = tmp_path / "prog.vyr"
    f.write_bytes(BINARY)
    proc = vyr(*[a.format(f=f) for a in args])
    message = f"{f} is a binary file, not text"
    if args[0] == "batch":
        assert json.loads(proc.stdout)["error"] == message
    elif args[0] == "lint":
        assert (proc.returncode, proc.stderr) == (3, f"vyr: error: {message}\n")
    else:
        assert (proc.returncode, proc.stdout, proc.stderr) == (3, "", f"vyr: error: {message}\n")


DEEP = [
    ("lists.html", "<ul><li>" * 25 + "deep"),
    ("lists.md", "".join("  " * i + "- item\n" for i in range(200))),
    ("quotes.md", ">" * 45 + " deep\n"),
    ("quotes.html", "<blockquote>" * 300 + "deep"),
]


@pytest.mark.parametrize("name, text", DEEP, ids=[d[0] for d in DEEP])
@pytest.mark.parametrize("fmt", ["json", "vyr", "markdown", "html", "lml"])
def test_deep_imports_reach_every_format(vyr, tmp_path, name, text, fmt):
    f = tmp_path / name
    f.write_text(text, encoding="utf-8")
    out = vyr("import", f, "-f", fmt, check=0).stdout
    assert "deep" in out or "item" in out


def test_render_reads_whatever_a_producer_writes():
    for ir in (tolvane.parse("> " * 1000 + "x"), tolvane.parse("@skill[name=a]\n" * 1000 + "x"),
               tolvane.import_html("<ul><li>" * 1000 + "<b><i>" * 100 + "x"),
               tolvane.import_markdown("".join("  " * i + "- *a " for i in range(100)) + "x")):
        assert tolvane.render(ir, "json") == ir


@pytest.mark.parametrize("name", ["old.vyr", "my old.vyr"])
def test_a_legacy_source_is_one_line_with_the_command_to_run(vyr, tmp_path, name):
    (tmp_path / name).write_text("#title: T\n\n@skill[name=s]\n@step\nRun\n@end\n@end\n", encoding="utf-8")
    quoted = name if " " not in name else f"'{name}'"
    for command in (["compile", name, "-f", "html"], ["parse", name], ["lint", name]):
        proc = vyr(*command, cwd=tmp_path, check=3)
        assert proc.stderr == f"vyr: error: {name}:6:1: legacy @end syntax: run vyr migrate-syntax {quoted}\n"
    vyr("migrate-syntax", name, cwd=tmp_path, check=0)
    vyr("parse", name, cwd=tmp_path, check=0)
    # The module's message is for programs and stays as it is.
    with pytest.raises(ValueError, match=r"^Parse error: \[ParseError \{ message: \"legacy v1 syntax"):
        tolvane.parse("@end\n")


@pytest.mark.parametrize("name, text, args, code, message", [
    ("doc.vyr", "#title: T\n\nHi.\n", ["render", "{f}", "-f", "html"], 3,
     "vyr: error: Invalid JSON IR: expected value at line 1 column 1; {f} looks like VYR source, which vyr render "
     "does not read: run vyr compile {f} -f html\n"),
    ("page.html", "<!doctype html><p>x", ["render", "{f}", "-f", "md"], 3,
     "vyr: error: Invalid JSON IR: expected value at line 1 column 1; {f} looks like an HTML page, which vyr "
     "render does not read: run vyr import {f} -f md\n"),
    ("page.html", "<!doctype html><p>x", ["compile", "{f}", "-f", "md"], 0,
     "vyr: warning: {f} looks like an HTML page, which vyr compile reads as VYR source; to convert it, run "
     "vyr import {f} -f md\n"),
    ("notes.md", "# Notes\n\n*hi*\n", ["compile", "{f}", "-f", "html"], 0,
     "vyr: warning: {f} looks like Markdown, which vyr compile reads as VYR source; to convert it, run "
     "vyr import {f} -f html\n"),
    ("doc.json", "{\"metadata\": {}, \"blocks\": []}", ["parse", "{f}"], 0,
     "vyr: warning: {f} looks like JSON IR, which vyr parse reads as VYR source; to convert it, run "
     "vyr render {f} -f FORMAT\n"),
    ("doc.vyr", "x\n", ["infer", "{f}", "--min-confidence", "2"], 2,
     "vyr: error: argument --min-confidence: 2 is outside 0 to 1\n"),
    ("doc.vyr", "x\n", ["batch", "infer", "{f}", "-o", "-", "--min-confidence", "nan"], 2,
     "vyr: error: argument --min-confidence: nan is outside 0 to 1\n"),
    ("doc.vyr", "x\n", ["preview", "{f}", "--port", "99999"], 2,
     "vyr: error: argument --port: port 99999 is outside 0 to 65535\n"),
], ids=["render given VYR", "render given HTML", "compile given HTML", "compile given Markdown",
        "parse given JSON IR", "infer confidence", "batch confidence", "preview port"])
def test_a_wrong_kind_or_value_says_what_to_do(vyr, tmp_path, name, text, args, code, message):
    (tmp_path / name).write_text(text, encoding="utf-8")
    proc = vyr(*[a.format(f=name) for a in args], cwd=tmp_path, check=code)
    assert proc.stderr.endswith(message.format(f=name))
    assert "internal error" not in proc.stderr and "Traceback" not in proc.stderr


def test_the_themed_page_shows_the_title(vyr, tmp_path):
    (tmp_path / "doc.vyr").write_text("#title: Notes <&> more\n\nHi.\n", encoding="utf-8")
    page = vyr("compile", tmp_path / "doc.vyr", "-f", "html", "--theme", "default", check=0).stdout
    assert '<body>\n<h1 class="vyr-title">Notes &lt;&amp;&gt; more</h1>\n<p>Hi.</p>' in page
    assert "vyr-title" not in vyr("compile", tmp_path / "doc.vyr", "-f", "html", check=0).stdout


@pytest.mark.parametrize("kind, text", [
    ("html", "<ul><li>" * 300 + "<b><i>deep</i></b>"),
    ("html", "<article><h1>T</h1><p>Body <em>text</em>.</p><table><tr><td>a</td></tr></table></article>"),
    ("markdown", ">" * 200 + " deep *text*\n"),
    ("markdown", "".join("  " * i + "- item\n" for i in range(100))),
    ("skill-md", "---\nname: s\ndescription: d\n---\n\n# S\n\n## Steps\n\n1. Run `x`\n\n## Setup\n\nNotes.\n"),
], ids=["deep html", "page", "deep quotes", "deep lists", "skill"])
@pytest.mark.parametrize("fmt", ["json", "html", "markdown", "vyr", "lml-compact"])
def test_import_to_is_the_import_rendered(kind, text, fmt):
    from vyr_cli.commands.importing import skill_document

    read = {"html": tolvane.import_html, "markdown": tolvane.import_markdown,
            "skill-md": lambda t: skill_document(tolvane.import_skill_md(t))}[kind]
    assert tolvane.import_to(text, kind, fmt) == tolvane.render(read(text), fmt)
    if kind == "html":
        assert tolvane.import_to(text, kind, fmt, True) == tolvane.render(tolvane.clean_html(text), fmt)


@pytest.mark.parametrize("args, message", [
    (("x", "pdf", "md"), "Unknown kind: pdf (html, markdown or skill-md)"),
    (("x", "html", "pdf"), "Unknown format: pdf"),
])
def test_import_to_errors(args, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        tolvane.import_to(*args)
    with pytest.raises(TypeError):
        tolvane.import_to("x", "html", "md", strip_chrome=1)


def test_a_warc_page_is_read_by_its_declared_charset(vyr, tmp_path):
    pytest.importorskip("warcio", reason="warcio is not installed (pip install 'tolvane[batch]')")
    import io as stdio

    from warcio.statusandheaders import StatusAndHeaders
    from warcio.warcwriter import WARCWriter

    body = PAGE.format("\u0416\u0438\u0437\u043d\u044c. " + STORY).encode("koi8-r")
    with open(tmp_path / "crawl.warc", "wb") as f:
        writer = WARCWriter(f, gzip=False)
        http = StatusAndHeaders("200 OK", [("Content-Type", "text/html; charset=KOI8-R")], protocol="HTTP/1.1")
        writer.write_record(writer.create_warc_record("https://a.example/", "response",
                                                      payload=stdio.BytesIO(body), http_headers=http))
    out = vyr("batch", "import-html", tmp_path / "crawl.warc", "-f", "markdown", "-o", "-", "--quiet", check=0).stdout
    assert "\u0416\u0438\u0437\u043d\u044c." in json.loads(out)["output"]
