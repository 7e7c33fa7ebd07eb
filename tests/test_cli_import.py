"""vyr import: HTML and Markdown files into JSON IR or straight into an output
format; the input kind from --from or the file name."""

import pytest
import tolvane

PAGE = "<html><head><title>T</title></head><body><nav>menu</nav><article><h1>A</h1><p>Body <b>text</b></p></article></body></html>"
MD = "# Guide\n\nIntro *text*\n\n- a\n- b\n"


@pytest.mark.parametrize(
    "name, text, expected",
    [
        ("page.html", PAGE, lambda: tolvane.import_html(PAGE)),
        ("PAGE.HTM", PAGE, lambda: tolvane.import_html(PAGE)),
        ("page.xhtml", PAGE, lambda: tolvane.import_html(PAGE)),
        ("notes.md", MD, lambda: tolvane.import_markdown(MD)),
        ("notes.markdown", MD, lambda: tolvane.import_markdown(MD)),
    ],
)
def test_kind_from_the_file_name(vyr, tmp_path, name, text, expected):
    f = tmp_path / name
    f.write_text(text, encoding="utf-8")
    proc = vyr("import", f, check=0)
    assert proc.stdout == expected() + "\n"


def test_strip_chrome_is_clean_html(vyr, tmp_path):
    f = tmp_path / "page.html"
    f.write_text(PAGE, encoding="utf-8")
    proc = vyr("import", f, "--strip-chrome", check=0)
    assert proc.stdout == tolvane.clean_html(PAGE) + "\n"
    assert '"readability"' in proc.stdout and "menu" not in proc.stdout


def test_from_overrides_the_name_and_reads_stdin(vyr, tmp_path):
    f = tmp_path / "page.txt"
    f.write_text(MD, encoding="utf-8")
    assert vyr("import", f, "--from", "markdown", check=0).stdout == tolvane.import_markdown(MD) + "\n"
    assert vyr("import", "-", "--from", "html", input=PAGE, check=0).stdout == tolvane.import_html(PAGE) + "\n"


def test_output_format_and_file(vyr, tmp_path):
    f = tmp_path / "page.html"
    f.write_text(PAGE, encoding="utf-8")
    out = tmp_path / "out.json"
    vyr("import", f, "-f", "json", "-o", out, check=0)
    assert out.read_text(encoding="utf-8") == tolvane.import_html(PAGE)


def test_a_page_converts_to_markdown_in_one_step(vyr, tmp_path):
    f = tmp_path / "page.html"
    f.write_text(PAGE, encoding="utf-8")
    proc = vyr("import", f, "--strip-chrome", "-f", "markdown", check=0)
    assert proc.stdout.rstrip("\n") == tolvane.render(tolvane.clean_html(PAGE), "markdown").rstrip("\n")
    assert "Body" in proc.stdout


@pytest.mark.parametrize(
    "args, message",
    [
        (["notes.txt"], "cannot tell the input kind"),
        (["-"], "cannot tell the input kind"),
        (["notes.md", "--strip-chrome"], "--strip-chrome applies to HTML input only"),
    ],
)
def test_usage_errors(vyr, tmp_path, args, message):
    for name in ("notes.txt", "notes.md"):
        (tmp_path / name).write_text("x", encoding="utf-8")
    args = [str(tmp_path / a) if a.startswith("notes") else a for a in args]
    proc = vyr("import", *args, input="x", check=2)
    assert message in proc.stderr and proc.stdout == ""


def test_unreadable_input(vyr, tmp_path):
    # Markdown stays UTF-8; HTML pages are decoded whatever their encoding.
    f = tmp_path / "bad.md"
    f.write_bytes(b"# x\xff\n")
    proc = vyr("import", f, check=3)
    assert proc.stderr == f"vyr: error: {f} is not valid UTF-8 (byte 3)\n"
    assert vyr("import", tmp_path / "missing.md", check=3).stdout == ""
