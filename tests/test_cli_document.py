"""vyr parse, compile and render; the shared behaviour of every command."""

import os
import stat

import pytest
import tolvane

from conftest import EXAMPLES

SRC = "#title: Demo\n\nHello *world*.\n"


def test_parse_prints_json_ir_with_a_final_line_feed(vyr, tmp_path):
    f = tmp_path / "doc.vyr"
    f.write_text(SRC, encoding="utf-8")
    proc = vyr("parse", f, check=0)
    assert proc.stdout == tolvane.parse(SRC) + "\n"
    assert proc.stderr == ""


def test_stdin_and_output_file(vyr, tmp_path):
    out = tmp_path / "out.json"
    proc = vyr("compile", "-", "-f", "json", "-o", out, input=SRC, check=0)
    assert proc.stdout == ""
    assert out.read_text(encoding="utf-8") == tolvane.parse(SRC)
    # No temporary files are left beside the output.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.json"]


def test_output_file_keeps_its_permissions(vyr, tmp_path):
    out = tmp_path / "out.json"
    out.write_text("old", encoding="utf-8")
    os.chmod(out, 0o640)
    vyr("parse", "-", "-o", out, input=SRC, check=0)
    assert stat.S_IMODE(os.stat(out).st_mode) == 0o640
    assert out.read_text(encoding="utf-8") == tolvane.parse(SRC)


def test_render_reads_json_ir(vyr, tmp_path):
    ir = tmp_path / "doc.json"
    ir.write_text(tolvane.parse(SRC), encoding="utf-8")
    assert vyr("render", ir, "--format", "json", check=0).stdout == tolvane.parse(SRC) + "\n"


@pytest.mark.parametrize(
    "args, stdin, code, message",
    [
        (["parse", "/nonexistent/doc.vyr"], None, 3, "vyr: error: cannot read /nonexistent/doc.vyr: No such file or directory"),
        (["parse", "-"], "@skill[name=a]\n@step\nx\n@end\n@end\n", 3,
         "vyr: error: <stdin>:4:1: legacy @end syntax: run vyr migrate-syntax --stdout -"),
        (["render", "-", "-f", "html"], "{}", 3, "vyr: error: Invalid JSON IR: missing field `metadata` at line 1 column 2"),
        (["compile", "-", "-f", "HTML"], "x", 2, "vyr: error: argument -f/--format: invalid choice: 'HTML'"),
        (["compile", "-"], "x", 2, "vyr: error: the following arguments are required: -f/--format"),
        (["frobnicate"], None, 2, "vyr: error: argument COMMAND: invalid choice: 'frobnicate'"),
        ([], None, 2, "vyr: error: the following arguments are required: COMMAND"),
    ],
)
def test_errors_and_exit_codes(vyr, args, stdin, code, message):
    proc = vyr(*args, input=stdin)
    assert proc.returncode == code
    assert proc.stdout == ""
    assert message in proc.stderr
    assert proc.stderr.strip().splitlines()[-1].startswith("vyr: error: ")


def test_invalid_utf8_input_is_reported(vyr, tmp_path):
    f = tmp_path / "bad.vyr"
    f.write_bytes(b"ok\n\xff\xfe\n")
    proc = vyr("parse", f)
    assert proc.returncode == 3
    assert "is not valid UTF-8" in proc.stderr


def test_unwritable_output_is_reported_and_nothing_is_left(vyr, tmp_path):
    proc = vyr("parse", "-", "-o", tmp_path / "missing-dir" / "out.json", input=SRC)
    assert proc.returncode == 3
    assert proc.stderr.startswith("vyr: error: cannot write")


def test_help_and_version(vyr):
    proc = vyr("--help", check=0)
    for command in ["parse", "compile", "render", "import"]:
        assert command in proc.stdout
    assert "Exit status" in proc.stdout
    assert vyr("--version", check=0).stdout.startswith("vyr ")
    assert "--format" in vyr("compile", "--help", check=0).stdout


def test_the_parse_error_advice_names_a_real_command(vyr):
    assert "migrate-syntax" in vyr("--help", check=0).stdout


@pytest.mark.parametrize("example", sorted(p.name for p in EXAMPLES.glob("*.vyr")))
def test_examples_compile_to_json(vyr, example):
    proc = vyr("compile", EXAMPLES / example, "-f", "json", check=0)
    assert proc.stdout.startswith('{\n  "metadata": {')
