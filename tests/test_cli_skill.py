"""The skill commands of `vyr`: hash, keygen, sign, verify, export-skill,
import of SKILL.md files, and migrate-syntax."""

import json
import os
import re
import shlex
import stat
import subprocess
import sys

import pytest

import tolvane

SKILL = """@skill[name=deploy, version=2]: Deploy
Ship it.
@step: Build
Run `make`.
@verify
Check health.
@/skill
"""

LEGACY = "#title: Old\n\n@skill[name=old]\nIntro.\n@step\nDo it.\n@end\n@end\n"


@pytest.fixture
def skill_file(tmp_path):
    path = tmp_path / "deploy.vyr"
    path.write_text(SKILL, encoding="utf-8")
    return path


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


# ------------------------------------------------------------ hash and export


def test_hash(vyr, skill_file):
    proc = vyr("hash", skill_file, check=0)
    assert proc.stdout == tolvane.hash_skill(SKILL) + "\n"
    assert vyr("hash", "-", input=SKILL, check=0).stdout == proc.stdout


@pytest.mark.parametrize("command", ["hash", "export-skill"])
def test_no_skill_block(vyr, tmp_path, command):
    path = tmp_path / "doc.vyr"
    path.write_text("Just text.\n", encoding="utf-8")
    proc = vyr(command, path, check=3)
    assert proc.stderr == "vyr: error: No @skill block found\n"
    assert proc.stdout == ""


def test_export_skill(vyr, skill_file, tmp_path):
    assert vyr("export-skill", skill_file, check=0).stdout == tolvane.export_skill_md(SKILL)
    out = tmp_path / "SKILL.md"
    vyr("export-skill", skill_file, "-o", out, check=0)
    assert out.read_text(encoding="utf-8") == tolvane.export_skill_md(SKILL)


# ------------------------------------------------------------ keys and signatures


def run_in(cwd, *args, umask=None, check=None):
    """`vyr ARGS...` run in `cwd` (with a relative PYTHONPATH made absolute),
    optionally under another umask."""
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    proc = subprocess.run([sys.executable, "-m", "vyr_cli", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, env=env, preexec_fn=None if umask is None else (lambda: os.umask(umask)))
    if check is not None:
        assert proc.returncode == check, (proc.returncode, proc.stdout, proc.stderr)
    return proc


@pytest.mark.parametrize("umask", [0o000, 0o022, 0o077])
def test_keygen_writes_private_key_with_mode_0600(tmp_path, umask):
    proc = run_in(tmp_path, "keygen", "signing", umask=umask, check=0)
    private = (tmp_path / "signing").read_text()
    public = (tmp_path / "signing.pub").read_text()
    assert mode_of(tmp_path / "signing") == 0o600
    assert mode_of(tmp_path / "signing.pub") == 0o644 & ~umask
    # Each file says what it holds, then the Base64 key.
    assert re.fullmatch(r"# vyr Ed25519 private key\n[A-Za-z0-9+/]{43}=\n", private)
    assert re.fullmatch(r"# vyr Ed25519 public key\n[A-Za-z0-9+/]{43}=\n", public)
    # No key is printed unless asked for.
    assert private.split()[-1] not in proc.stdout + proc.stderr
    assert public.split()[-1] not in proc.stdout + proc.stderr


@pytest.mark.parametrize("existing", ["signing", "signing.pub"])
def test_keygen_refuses_to_overwrite(vyr, tmp_path, existing):
    (tmp_path / existing).write_text("keep me\n")
    proc = vyr("keygen", tmp_path / "signing", check=3)
    assert "already exists" in proc.stderr
    assert (tmp_path / existing).read_text() == "keep me\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == [existing]


def test_keygen_does_not_follow_a_symbolic_link(vyr, tmp_path):
    target = tmp_path / "elsewhere"
    (tmp_path / "signing").symlink_to(target)
    vyr("keygen", tmp_path / "signing", check=3)
    assert not target.exists()


def test_keygen_stdout(tmp_path):
    proc = run_in(tmp_path, "keygen", "--stdout", check=0)
    private, public = proc.stdout.splitlines()
    assert len(private) == 44 and len(public) == 44
    assert list(tmp_path.iterdir()) == []
    skill = "@skill\nx\n@/skill\n"
    assert tolvane.verify_skill(skill, tolvane.sign_skill(skill, private), public)


@pytest.mark.parametrize("args", [["keygen"], ["keygen", "k", "--stdout"]])
def test_keygen_usage(tmp_path, args):
    run_in(tmp_path, *args, check=2)
    assert list(tmp_path.iterdir()) == []


def test_sign_and_verify(vyr, skill_file, tmp_path):
    vyr("keygen", tmp_path / "k", check=0)
    proc = vyr("sign", skill_file, "--key", tmp_path / "k", check=0)
    signature = proc.stdout.strip()
    public = (tmp_path / "k.pub").read_text().split()[-1]
    assert tolvane.verify_skill(SKILL, signature, public)
    (tmp_path / "sig").write_text(proc.stdout)
    assert vyr("verify", skill_file, "--signature", tmp_path / "sig", "--public-key", tmp_path / "k.pub",
               check=0).stdout == "valid\n"
    vyr("sign", skill_file, "--key", tmp_path / "k", "-o", tmp_path / "sig2", check=0)
    assert (tmp_path / "sig2").read_text() == signature
    # A changed step no longer verifies: exit 1.
    skill_file.write_text(SKILL.replace("Run `make`.", "Run `make all`."), encoding="utf-8")
    proc = vyr("verify", skill_file, "--signature", tmp_path / "sig", "--public-key", tmp_path / "k.pub", check=1)
    assert proc.stdout.startswith("invalid")


def test_sign_and_verify_errors(vyr, skill_file, tmp_path):
    (tmp_path / "bad").write_text("not base64!\n")
    proc = vyr("sign", skill_file, "--key", tmp_path / "bad", check=3)
    assert proc.stderr == "vyr: error: Invalid private key: Invalid symbol 32, offset 3.\n"
    vyr("sign", skill_file, "--key", tmp_path / "missing", check=3)
    vyr("keygen", tmp_path / "k", check=0)
    (tmp_path / "bare.pub").write_text((tmp_path / "k.pub").read_text().split()[-1] + "\n")
    proc = vyr("verify", skill_file, "--signature", tmp_path / "bare.pub", "--public-key", tmp_path / "k.pub",
               check=3)
    assert proc.stderr == "vyr: error: Signature must be 64 bytes\n"
    vyr("verify", skill_file, "--public-key", tmp_path / "k.pub", check=2)


# ------------------------------------------------------------ import


def test_import_skill_md(vyr, tmp_path):
    text = "---\nname: demo\n---\n# Demo\n\nIntro.\n\n## Steps\n\n1. One\n2. Two\n"
    named = tmp_path / "SKILL.md"
    named.write_text(text, encoding="utf-8")
    other = tmp_path / "notes.txt"
    other.write_text(text, encoding="utf-8")
    # A whole JSON IR document holding the skill block, in the module's layout.
    expected = {"metadata": {}, "blocks": [json.loads(tolvane.import_skill_md(text))]}
    printed = vyr("import", named, check=0).stdout
    assert json.loads(printed) == expected
    assert printed == tolvane.render(printed, "json") + "\n"
    assert vyr("import", other, "--from", "skill-md", check=0).stdout == printed
    assert vyr("import", "-", "--from", "skill-md", input=text, check=0).stdout == printed
    assert json.loads(vyr("import", named, "-f", "json", check=0).stdout) == expected
    vyr("import", other, check=2)
    vyr("import", named, "--strip-chrome", check=2)


# ------------------------------------------------------------ migrate-syntax


def test_the_parse_error_advice_works_as_written(vyr, tmp_path):
    path = tmp_path / "old.vyr"
    path.write_text(LEGACY, encoding="utf-8")
    proc = vyr("parse", path, check=3)
    # One line: where, what, and the command as it is to be typed.
    advice = re.search(r": run (vyr migrate-syntax .+)$", proc.stderr.strip()).group(1)
    command = shlex.split(advice)
    assert command[0] == "vyr"
    vyr(*command[1:], check=0)
    assert path.read_text(encoding="utf-8") == tolvane.migrate_syntax(LEGACY)
    vyr("parse", path, check=0)


def test_migrate_in_place_keeps_permissions_and_skips_unchanged(vyr, tmp_path):
    old, new = tmp_path / "old.vyr", tmp_path / "new.vyr"
    old.write_bytes(LEGACY.replace("\n", "\r\n").encode())
    new.write_text(SKILL, encoding="utf-8")
    os.chmod(old, 0o640)
    before = os.stat(new)
    proc = vyr("migrate-syntax", old, new, check=0)
    assert proc.stdout == f"migrated {old}\n"
    assert old.read_bytes() == tolvane.migrate_syntax(LEGACY.replace("\n", "\r\n")).encode()
    assert mode_of(old) == 0o640
    after = os.stat(new)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["new.vyr", "old.vyr"]  # no temporary files left


def test_migrate_check(vyr, tmp_path):
    old, new = tmp_path / "old.vyr", tmp_path / "new.vyr"
    old.write_text(LEGACY, encoding="utf-8")
    new.write_text(SKILL, encoding="utf-8")
    proc = vyr("migrate-syntax", "--check", old, new, check=1)
    assert proc.stdout == f"would migrate {old}\n"
    assert old.read_text(encoding="utf-8") == LEGACY
    vyr("migrate-syntax", "--check", new, check=0)


def test_migrate_stdout_and_stdin(vyr, tmp_path):
    old = tmp_path / "old.vyr"
    old.write_text(LEGACY + "tail without line feed", encoding="utf-8")
    proc = vyr("migrate-syntax", "--stdout", old, check=0)
    assert proc.stdout == tolvane.migrate_syntax(LEGACY + "tail without line feed")
    assert old.read_text(encoding="utf-8") == LEGACY + "tail without line feed"
    assert vyr("migrate-syntax", "-", input=LEGACY, check=0).stdout == tolvane.migrate_syntax(LEGACY)


def test_migrate_folder_and_symbolic_link(vyr, tmp_path):
    (tmp_path / "sub").mkdir()
    a, b, other = tmp_path / "a.vyr", tmp_path / "sub" / "b.vyr", tmp_path / "sub" / "notes.txt"
    for p in (a, b, other):
        p.write_text(LEGACY, encoding="utf-8")
    link = tmp_path / "link.vyr"
    target = tmp_path / "target.txt"
    target.write_text(LEGACY, encoding="utf-8")
    link.symlink_to(target)
    vyr("migrate-syntax", tmp_path / "sub", a, link, check=0)
    for p in (a, b, target):
        assert p.read_text(encoding="utf-8") == tolvane.migrate_syntax(LEGACY)
    assert other.read_text(encoding="utf-8") == LEGACY
    assert link.is_symlink()


def test_migrate_reports_surplus_end_lines_and_missing_files(vyr, tmp_path):
    path = tmp_path / "odd.vyr"
    path.write_text("@skill\n@end\n@end\n", encoding="utf-8")
    proc = vyr("migrate-syntax", path, tmp_path / "missing.vyr", check=3)
    assert path.read_text(encoding="utf-8") == "@skill\n@/skill\n@end\n"
    assert f"{path}: line 3: \"@end\" closes no open block" in proc.stderr
    assert "missing.vyr" in proc.stderr


@pytest.mark.parametrize("args", [["--check", "--stdout", "x.vyr"], ["-", "-"], []])
def test_migrate_usage(tmp_path, args):
    run_in(tmp_path, "migrate-syntax", *args, check=2)
