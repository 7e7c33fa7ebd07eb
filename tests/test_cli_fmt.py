"""vyr fmt: in place and atomic, permissions kept, unchanged files untouched,
--check, --diff, standard input, folders, and legacy sources left alone with
the migration's advice."""

import os
import stat

import pytest

import tolvane

UGLY = "#title: T\n\n\nHello   *w*\n\n\n\n- a\n-  b\n@callout[type=tip]: dropped\nx\n"
PRETTY = tolvane.compile(UGLY, "vyr")
LEGACY = "@skill\n@step\nDo it.\n@end\n@end\n"


def test_rewrites_in_place_keeping_permissions(vyr, tmp_path):
    f = tmp_path / "a.vyr"
    f.write_text(UGLY, encoding="utf-8")
    os.chmod(f, 0o640)
    r = vyr("fmt", f, check=0)
    assert f.read_text(encoding="utf-8") == PRETTY
    assert stat.S_IMODE(os.stat(f).st_mode) == 0o640
    assert "reformatted" in r.stderr
    assert not [p for p in tmp_path.iterdir() if p.name.startswith(".vyr-")]


def test_formatted_file_is_left_untouched(vyr, tmp_path):
    f = tmp_path / "a.vyr"
    f.write_text(PRETTY, encoding="utf-8")
    os.utime(f, (1_000_000, 1_000_000))
    vyr("fmt", f, check=0)
    assert os.stat(f).st_mtime == 1_000_000


def test_check_lists_files_that_would_change(vyr, tmp_path):
    ugly, pretty = tmp_path / "u.vyr", tmp_path / "p.vyr"
    ugly.write_text(UGLY, encoding="utf-8")
    pretty.write_text(PRETTY, encoding="utf-8")
    r = vyr("fmt", "--check", ugly, pretty, check=1)
    assert r.stdout == f"would reformat {ugly}\n"
    assert ugly.read_text(encoding="utf-8") == UGLY
    vyr("fmt", "--check", pretty, check=0)


def test_diff_prints_changes_without_writing(vyr, tmp_path):
    f = tmp_path / "a.vyr"
    f.write_text(UGLY, encoding="utf-8")
    r = vyr("fmt", "--diff", f, check=0)
    assert r.stdout.startswith(f"--- {f}\n+++ {f}\n")
    assert "-@callout[type=tip]: dropped\n+@callout[type=tip]\n" in r.stdout
    assert f.read_text(encoding="utf-8") == UGLY


def test_standard_input_goes_to_standard_output(vyr):
    assert vyr("fmt", "-", input=UGLY, check=0).stdout == PRETTY


def test_folders_stand_for_their_vyr_files(vyr, tmp_path):
    (tmp_path / "sub").mkdir()
    a, b, other = tmp_path / "a.vyr", tmp_path / "sub" / "b.vyr", tmp_path / "c.txt"
    for f in (a, b, other):
        f.write_text(UGLY, encoding="utf-8")
    vyr("fmt", tmp_path, check=0)
    assert a.read_text(encoding="utf-8") == b.read_text(encoding="utf-8") == PRETTY
    assert other.read_text(encoding="utf-8") == UGLY


@pytest.mark.parametrize("args", [[], ["--check"], ["--diff"]])
def test_legacy_sources_get_the_migration_advice(vyr, tmp_path, args):
    f = tmp_path / "old.vyr"
    f.write_text(LEGACY, encoding="utf-8")
    r = vyr("fmt", *args, f, check=3)
    assert f"run 'vyr migrate-syntax {f}' first" in r.stderr
    assert f.read_text(encoding="utf-8") == LEGACY


@pytest.mark.parametrize("args,code", [
    (["--check", "--diff", "x.vyr"], 2),
    (["-", "-"], 2),
    (["missing.vyr"], 3),
])
def test_usage_and_input_errors(vyr, tmp_path, args, code):
    r = vyr("fmt", *[str(tmp_path / a) if a.endswith(".vyr") else a for a in args], input="")
    assert r.returncode == code
    assert "vyr: error:" in r.stderr or "usage:" in r.stderr


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_many_files_report_in_input_order_whatever_the_jobs(vyr, tmp_path, jobs):
    names = [f"f{i:02}.vyr" for i in range(12)]
    for i, name in enumerate(names):
        (tmp_path / name).write_text(UGLY if i % 3 else LEGACY if i == 3 else PRETTY, encoding="utf-8")
    (tmp_path / "f03.vyr").write_text(LEGACY, encoding="utf-8")
    r = vyr("fmt", "--check", "-j", jobs, tmp_path, check=3)
    lines = (r.stdout + r.stderr).splitlines()
    flagged = [n for n in names if any(n in line for line in lines)]
    assert flagged == [n for i, n in enumerate(names) if i % 3 or i == 3]
    order = [next(i for i, line in enumerate(lines) if n in line) for n in flagged if n != "f03.vyr"]
    assert order == sorted(order)


@pytest.mark.parametrize("source", [
    "#title: T\r\n\r\nHello *w*.\r\nmore\r\n\r\n- a\r\n- b\r\n\r\n```\r\ncode\r\n```\r\n",
    "@skill[name=s]\r\n@step: Run\r\nit\r\n@/skill\r\n",
], ids=["document", "skill"])
def test_crlf_sources_become_line_feed_sources(vyr, tmp_path, source):
    f = tmp_path / "doc.vyr"
    f.write_bytes(source.encode())
    vyr("fmt", f, check=0)
    out = f.read_bytes().decode()
    assert "\r" not in out
    assert out == tolvane.compile(source.replace("\r\n", "\n"), "vyr")
    vyr("fmt", "--check", f, check=0)
