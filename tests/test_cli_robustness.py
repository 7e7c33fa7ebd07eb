"""The `vyr` command against the world as it is: standard streams that are
full, closed or ASCII-only, output paths that are devices, FIFOs, links or
the input itself, Ctrl-C, and missing inputs. Every failure is one
`vyr: error:` line with its exit status, never a Python traceback."""

import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest

import tolvane
from conftest import ROOT

SKILL = "#title: Ünïcode\n\n@skill[name=deploy]: Deploy\nShip it — now.\n@step: Build\nRun `make`.\n@/skill\n"
LEGACY = "#title: Old\n\n@skill[name=old]\nIntro.\n@step\nDo it.\n@end\n@end\n"
PAGE = "<html><body><h1>Títle</h1><p>Bödy</p></body></html>"
ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}


def run(args, cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=None, close=(), input=None):
    """Runs vyr with bytes in and out; `close` lists descriptors to close
    in the child before it starts."""
    if input is not None:
        stdin = None
    return subprocess.run(
        [sys.executable, "-m", "vyr_cli", *map(str, args)], cwd=cwd, stdin=stdin, stdout=stdout,
        stderr=subprocess.PIPE, env=env or ENV, input=input,
        preexec_fn=(lambda: [os.close(fd) for fd in close]) if close else None)


@pytest.fixture
def work(tmp_path):
    """A folder holding one input of every kind the commands read."""
    (tmp_path / "doc.vyr").write_text(SKILL, encoding="utf-8")
    (tmp_path / "old.vyr").write_text(LEGACY, encoding="utf-8")
    (tmp_path / "doc.json").write_text(tolvane.parse(SKILL), encoding="utf-8")
    (tmp_path / "page.html").write_text(PAGE, encoding="utf-8")
    private, public = tolvane.generate_keypair()
    (tmp_path / "key").write_text(private + "\n")
    (tmp_path / "key.pub").write_text(public + "\n")
    (tmp_path / "sig").write_text(tolvane.sign_skill(SKILL, private))
    return tmp_path


# Every command with arguments under which it prints something on success.
PRINTING = {
    "parse": ["parse", "doc.vyr"],
    "compile": ["compile", "doc.vyr", "-f", "md"],
    "render": ["render", "doc.json", "-f", "html"],
    "import": ["import", "page.html"],
    "lint": ["lint", "doc.vyr"],
    "scan": ["scan", "doc.vyr"],
    "infer": ["infer", "doc.vyr"],
    "hash": ["hash", "doc.vyr"],
    "sign": ["sign", "doc.vyr", "--key", "key"],
    "verify": ["verify", "doc.vyr", "--signature", "sig", "--public-key", "key.pub"],
    "export-skill": ["export-skill", "doc.vyr"],
    "keygen": ["keygen", "--stdout"],
    "migrate-syntax": ["migrate-syntax", "--stdout", "old.vyr"],
}


def commands():
    """Every subcommand: from the table above, or its --help."""
    from vyr_cli.main import build_parser

    sub = next(a for a in build_parser()._actions if a.dest == "command")
    return [(name, PRINTING.get(name, [name, "--help"])) for name in sorted(sub.choices)]


@pytest.mark.parametrize("name, args", commands())
def test_every_command_under_hostile_standard_output(work, name, args):
    normal = run(args, work)
    assert normal.returncode == 0, normal.stderr
    assert normal.stdout
    # Full disk: exit 3 and one line saying so.
    with open("/dev/full", "wb") as full:
        proc = run(args, work, stdout=full)
    assert (proc.returncode, proc.stderr) == (3, b"vyr: error: cannot write standard output: No space left on device\n")
    # Closed standard output.
    proc = run(args, work, close=(1,))
    assert (proc.returncode, proc.stderr) == (3, b"vyr: error: cannot write standard output: it is closed\n")
    # An ASCII locale changes nothing: output is UTF-8 bytes.
    if name != "keygen":
        proc = run(args, work, env={**ENV, "PYTHONIOENCODING": "ascii", "LC_ALL": "C", "LANG": "C"})
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, normal.stdout, b"")


@pytest.mark.parametrize("name, args", [(n, a) for n, a in PRINTING.items() if n in ("parse", "lint", "export-skill")])
def test_a_reader_that_goes_away_is_not_an_error(work, name, args):
    big = work / "big.vyr"
    big.write_text(SKILL * 20000, encoding="utf-8")
    args = [big if a == "doc.vyr" else a for a in args]
    proc = subprocess.Popen([sys.executable, "-m", "vyr_cli", *map(str, args)], cwd=work, env=ENV,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    proc.stdout.read(10)
    proc.stdout.close()
    assert proc.wait() == 0
    assert proc.stderr.read() == b""


@pytest.mark.parametrize("args", [["parse", "-"], ["lint", "-"], ["import", "-", "--from", "html"],
                                  ["migrate-syntax", "-"]])
def test_closed_standard_input(work, args):
    proc = run(args, work, stdin=None, close=(0,))
    assert (proc.returncode, proc.stderr) == (3, b"vyr: error: cannot read standard input: it is closed\n")


def test_ctrl_c_exits_130_without_a_traceback(work):
    proc = subprocess.Popen([sys.executable, "-m", "vyr_cli", "parse", "-"], cwd=work, env=ENV,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Wait until it blocks reading standard input (the kernel names the wait
    # after pipes), or at worst until the interpreter catches SIGINT.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        with open(f"/proc/{proc.pid}/wchan") as f:
            if "pipe" in f.read():
                break
        time.sleep(0.01)
    else:
        with open(f"/proc/{proc.pid}/status") as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
        assert caught & (1 << (signal.SIGINT - 1))
    proc.send_signal(signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == 130
    assert b"Traceback" not in err


# ------------------------------------------------------------ output paths


def _fifo_reader(path, into):
    with open(path, "rb") as f:
        into.append(f.read())


def test_output_to_a_fifo_is_written_not_replaced(work):
    fifo = work / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=_fifo_reader, args=(fifo, got))
    reader.start()
    proc = run(["compile", "doc.vyr", "-f", "md", "-o", fifo], work)
    reader.join(60)
    assert proc.returncode == 0, proc.stderr
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert got == [tolvane.compile(SKILL, "md").encode()]


@pytest.mark.skipif(os.geteuid() != 0, reason="making a device node needs root")
def test_output_to_a_device_is_written_not_replaced(work):
    null = work / "null"
    os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    proc = run(["compile", "doc.vyr", "-f", "html", "-o", null], work)
    assert proc.returncode == 0, proc.stderr
    assert stat.S_ISCHR(os.lstat(null).st_mode)


@pytest.mark.parametrize("out", ["/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link-to-stdout"])
def test_output_to_this_process_standard_output(work, out):
    (work / "link-to-stdout").symlink_to("/proc/self/fd/1")
    proc = run(["hash", "doc.vyr", "-o", out], work)
    assert (proc.returncode, proc.stdout) == (0, tolvane.hash_skill(SKILL).encode())
    assert (work / "link-to-stdout").is_symlink()


@pytest.mark.parametrize("setup, out, code, message", [
    # (what is at the output path, the -o argument, exit status, message)
    ("new", "out.txt", 0, None),
    ("regular", "out.txt", 0, None),
    ("link to regular", "link", 0, None),
    ("dangling link", "link", 0, None),
    ("folder", "dir", 3, "vyr: error: cannot write dir: it is a folder"),
    ("input", "doc.vyr", 2, "vyr: error: the output doc.vyr is also an input (doc.vyr); not overwriting it"),
    ("link to input", "link", 2, "vyr: error: the output link is also an input (doc.vyr); not overwriting it"),
    ("hard link to input", "hard", 2, "vyr: error: the output hard is also an input (doc.vyr); not overwriting it"),
    ("key", "key", 2, "vyr: error: the output key is also an input (key); not overwriting it"),
    ("new", "", 2, "vyr: error: the output path is empty (use - for standard output)"),
])
def test_output_paths(work, setup, out, code, message):
    before = (work / "doc.vyr").read_bytes()
    if setup == "regular":
        (work / "out.txt").write_text("old")
        os.chmod(work / "out.txt", 0o640)
    elif setup == "link to regular":
        (work / "target.txt").write_text("old")
        (work / "link").symlink_to("target.txt")
    elif setup == "dangling link":
        (work / "link").symlink_to("target.txt")
    elif setup == "folder":
        (work / "dir").mkdir()
    elif setup == "link to input":
        (work / "link").symlink_to("doc.vyr")
    elif setup == "hard link to input":
        os.link(work / "doc.vyr", work / "hard")
    args = ["sign", "doc.vyr", "--key", "key", "-o", out] if setup == "key" else ["parse", "doc.vyr", "-o", out]
    proc = run(args, work)
    assert proc.returncode == code, proc.stderr
    assert (work / "doc.vyr").read_bytes() == before
    if message is not None:
        assert proc.stderr.decode() == message + "\n"
        return
    written = work / ("target.txt" if "link" in setup else "out.txt")
    assert written.read_text(encoding="utf-8") == tolvane.parse(SKILL)
    if "link" in setup:
        assert (work / "link").is_symlink()
    if setup == "regular":
        assert stat.S_IMODE(os.stat(written).st_mode) == 0o640
    assert not [p for p in os.listdir(work) if p.startswith(".vyr-")]


def test_migrate_in_place_keeps_hard_links_symbolic_links_mode_and_bom(work):
    target = work / "old.vyr"
    os.chmod(target, 0o640)
    os.link(target, work / "hard.vyr")
    (work / "link.vyr").symlink_to("old.vyr")
    bommed = work / "bom.vyr"
    bommed.write_bytes(b"\xef\xbb\xbf" + LEGACY.encode())
    proc = run(["migrate-syntax", "link.vyr", "bom.vyr"], work)
    assert proc.returncode == 0, proc.stderr
    migrated = tolvane.migrate_syntax(LEGACY)
    assert (work / "hard.vyr").read_text(encoding="utf-8") == migrated
    assert os.stat(target).st_ino == os.stat(work / "hard.vyr").st_ino
    assert (work / "link.vyr").is_symlink()
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert bommed.read_bytes() == b"\xef\xbb\xbf" + migrated.encode()


# ------------------------------------------------------------ inputs


@pytest.mark.parametrize("args", [["import", "nofile"], ["import", "nofile.html"], ["parse", "nofile"],
                                  ["lint", "nofile"], ["migrate-syntax", "nofile"], ["hash", "nofile"]])
def test_a_missing_input_is_not_found(work, args):
    proc = run(args, work)
    assert (proc.returncode, proc.stderr.decode()) == (3, f"vyr: error: cannot read {args[1]}: No such file or directory\n")


@pytest.mark.parametrize("args, sought", [
    (["lint"], "*.vyr or SKILL.md"), (["scan"], "SKILL.md, *.vyr or MCP configuration"),
    (["scan", "--rules", "document"], "*.vyr or SKILL.md"), (["infer"], "*.vyr or SKILL.md"), (["migrate-syntax"], "*.vyr"), (["migrate-syntax", "--check"], "*.vyr"),
])
def test_a_folder_without_sources_is_one_error_for_every_command(work, args, sought):
    (work / "empty").mkdir()
    proc = run([*args, "empty"], work)
    assert (proc.returncode, proc.stderr.decode()) == (3, f"vyr: error: no {sought} files under empty\n")


def test_folders_are_walked_in_one_order_by_every_command(work):
    for name in ("d/z.vyr", "d/a/y.vyr", "d/a/b/x.vyr", "d/m.vyr"):
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_text(LEGACY, encoding="utf-8")
    order = ["d/a/b/x.vyr", "d/a/y.vyr", "d/m.vyr", "d/z.vyr"]
    checked = run(["migrate-syntax", "--check", "d"], work)
    assert checked.stdout.decode().splitlines() == [f"would migrate {p}" for p in order]
    linted = run(["lint", "d"], work)
    assert [line.split(":")[2].strip() for line in linted.stderr.decode().splitlines()] == order


@pytest.mark.parametrize("text, where", [
    ("@end\n", "<stdin>:1:1:"),
    ("a\n\nb\n  @end\n", "<stdin>:4:3:"),
    ("#title: ü\n\n@section Ä\nx\n@end\n", "<stdin>:5:1:"),
])
def test_parse_errors_say_where(work, text, where):
    proc = run(["parse", "-"], work, input=text.encode())
    assert proc.returncode == 3
    assert proc.stderr.decode().startswith(f"vyr: error: {where} legacy @end syntax")
    assert proc.stderr.decode().count("\n") == 1


def test_what_migrate_cannot_convert_is_named_with_its_line(work):
    path = work / "sec.vyr"
    path.write_text("#title: T\n\n@section Intro\nText.\n@end\n", encoding="utf-8")
    proc = run(["migrate-syntax", "sec.vyr"], work)
    assert proc.returncode == 0
    assert proc.stderr.decode() == (
        'vyr: warning: sec.vyr: line 5: "@end" closes the @section of line 3, which takes no closer: '
        'delete line 5 by hand (the @section now ends at its first blank line or "@" line)\n')
    proc = run(["parse", "sec.vyr"], work)
    assert proc.returncode == 3
    assert proc.stderr.decode().startswith("vyr: error: sec.vyr:5:1: legacy @end syntax; ")
    assert proc.stderr.decode().endswith("; migrate-syntax leaves this line as it is: line 5: \"@end\" closes "
                                         "the @section of line 3, which takes no closer: delete line 5 by hand "
                                         "(the @section now ends at its first blank line or \"@\" line)\n")
    path.write_text("#title: T\n\n@section Intro\nText.\n", encoding="utf-8")
    assert run(["parse", "sec.vyr"], work).returncode == 0


# ------------------------------------------------------------ byte order marks

BOM = "\ufeff"


@pytest.mark.parametrize("function, text", [
    (tolvane.parse, "#title: T\n\nHello.\n"),
    (tolvane.lint, "#title: T\n\nHello.\n"),
    (tolvane.hash_skill, SKILL),
    (tolvane.export_skill_md, SKILL),
    (tolvane.import_markdown, "# Heading\n\nText.\n"),
    (tolvane.import_html, "<h1>Heading</h1><p>Text</p>"),
    (tolvane.clean_html, "<main><h1>Heading</h1><p>Text</p></main>"),
    (tolvane.import_skill_md, "---\nname: a\ndescription: b\n---\n# A\n"),
    (lambda t: tolvane.compile(t, "md"), "#title: T\n\nHello.\n"),
    (lambda t: tolvane.render(t, "md"), tolvane.parse("#title: T\n\nHello.\n")),
])
def test_a_leading_byte_order_mark_is_dropped_by_the_module(function, text):
    assert function(BOM + text) == function(text)


@pytest.mark.parametrize("text", [LEGACY, "#title: T\n\nHello.\n"])
def test_migration_keeps_a_byte_order_mark_where_it_stands(text):
    # A rewrite of lines: text without "@end" lines comes back as it was.
    assert tolvane.migrate_syntax(BOM + text) == BOM + tolvane.migrate_syntax(text)


@pytest.mark.parametrize("name, text, args", [
    ("doc.vyr", "#title: T\n\nHello.\n", ["parse"]),
    ("notes.md", "# Heading\n\nText.\n", ["import"]),
    ("SKILL.md", "---\nname: a\ndescription: b\n---\n# A\n", ["import"]),
    ("page.html", "<h1>Heading</h1>", ["import"]),
])
def test_a_leading_byte_order_mark_is_dropped_by_the_cli(tmp_path, name, text, args):
    (tmp_path / name).write_bytes(text.encode())
    plain = run([*args, name], tmp_path)
    (tmp_path / name).write_bytes(b"\xef\xbb\xbf" + text.encode())
    assert run([*args, name], tmp_path).stdout == plain.stdout != b""


# ------------------------------------------------------------ HTML encodings


def _text_of(json_ir):
    return json.dumps(json.loads(json_ir), ensure_ascii=False)


@pytest.mark.parametrize("raw, extra, expected", [
    (b'<meta charset="iso-8859-1"><p>caf\xe9 \x80</p>', [], "café €"),  # latin1 means windows-1252
    (b'<meta charset=windows-1252><p>\x93quoted\x94</p>', [], "\u201cquoted\u201d"),
    (b'<meta http-equiv="Content-Type" content="text/html; charset=windows-1251"><p>\xcf\xf0\xe8\xe2\xe5\xf2</p>',
     [], "Привет"),
    (b'<!-- <meta charset=koi8-r> --><p>\xc3\xa9t\xc3\xa9</p>', [], "été"),  # a comment declares nothing
    (b"\xef\xbb\xbf<p>\xc3\xa9t\xc3\xa9</p>", [], "été"),
    ("<p>été</p>".encode("utf-16-le").join([b"\xff\xfe", b""]), [], "été"),
    (b'<meta charset="utf-16"><p>\xc3\xa9t\xc3\xa9</p>', [], "été"),  # read as UTF-8
    ("<p>Grüße aus München, schöne Straße, Bücher über Äpfel und Öl.</p>".encode("latin-1") * 3, [],
     "Grüße aus München"),  # no declaration: detected
    (b"<p>caf\xe9</p>", ["--encoding", "latin1"], "café"),
    (b'<meta charset="utf-8"><p>caf\xe9</p>', ["--encoding", "windows-1252"], "café"),
])
def test_html_encodings(tmp_path, raw, extra, expected):
    (tmp_path / "page.html").write_bytes(raw)
    proc = run(["import", "page.html", *extra], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert expected in _text_of(proc.stdout.decode())


@pytest.mark.parametrize("args, message", [
    (["import", "notes.md", "--encoding", "latin1"], "--encoding applies to HTML input only"),
    (["import", "page.html", "--encoding", "no-such-thing"], "unknown encoding: no-such-thing"),
    (["import", "page.html", "--encoding", "rot13"], "unknown encoding: rot13"),
])
def test_encoding_usage_errors(tmp_path, args, message):
    (tmp_path / "notes.md").write_text("# x\n")
    (tmp_path / "page.html").write_text("<p>x</p>")
    proc = run(args, tmp_path)
    assert proc.returncode == 2
    assert proc.stderr.decode() == f"vyr: error: {message}\n"


# ------------------------------------------------------------ skills


SKILL_MD = "---\nname: deploy\ndescription: Ship the app.\n---\n# Deploy\n\nIntro.\n\n## Steps\n\n1. Build\n2. Ship\n"


@pytest.mark.parametrize("name, text, extra, kind", [
    ("real-SKILL.md", SKILL_MD, [], "skill"),
    ("notes.markdown", SKILL_MD, [], "skill"),
    ("notes.md", BOM + SKILL_MD, [], "skill"),
    ("notes.md", SKILL_MD.replace("\n", "\r\n"), [], "skill"),
    ("SKILL.md", SKILL_MD, [], "skill"),
    ("real-SKILL.md", SKILL_MD, ["--from", "markdown"], "markdown"),
    ("notes.md", SKILL_MD.replace("description: Ship the app.\n", ""), [], "markdown"),
    ("notes.md", "# Title\n\n---\nname: x\ndescription: y\n---\n", [], "markdown"),
])
def test_skills_are_told_by_their_front_matter(tmp_path, name, text, extra, kind):
    (tmp_path / name).write_text(text, encoding="utf-8")
    proc = run(["import", name, *extra], tmp_path)
    assert proc.returncode == 0, proc.stderr
    doc = json.loads(proc.stdout)
    if kind == "skill":
        assert doc == {"metadata": {}, "blocks": [json.loads(tolvane.import_skill_md(text))]}
    else:
        assert doc == json.loads(tolvane.import_markdown(text))


@pytest.mark.parametrize("command", [["render", "-", "-f", "md"], ["render", "-", "-f", "lml"],
                                     ["render", "-", "-f", "json"]])
def test_an_imported_skill_is_a_document_every_command_accepts(tmp_path, command):
    (tmp_path / "SKILL.md").write_text(SKILL_MD, encoding="utf-8")
    imported = run(["import", "SKILL.md"], tmp_path).stdout
    proc = run(command, tmp_path, input=imported)
    assert (proc.returncode, proc.stderr) == (0, b"")
    assert "Deploy" in proc.stdout.decode()


# ------------------------------------------------------------ keys


def test_keygen_files_say_what_they_hold_and_the_wrong_one_is_refused(work):
    assert run(["keygen", "k"], work).returncode == 0
    assert (work / "k").read_text().startswith("# vyr Ed25519 private key\n")
    assert (work / "k.pub").read_text().startswith("# vyr Ed25519 public key\n")
    (work / "bare.pub").write_text((work / "k.pub").read_text().split()[-1] + "\n")
    (work / "empty").write_text("\n")
    (work / "odd").write_text("# something else\nAAAA\n")
    cases = [
        (["sign", "doc.vyr", "--key", "k.pub"], 3, "vyr: error: k.pub holds the public key; signing needs the "
                                                     "private key (the key file without .pub)\n"),
        (["sign", "doc.vyr", "--key", "bare.pub"], 3, "vyr: error: bare.pub holds the public key; signing "
                                                        "needs the private key (the key file without .pub)\n"),
        (["verify", "doc.vyr", "--signature", "sig", "--public-key", "k"], 3,
         "vyr: error: k holds the private key; verifying needs the public key (the .pub file)\n"),
        (["verify", "doc.vyr", "--signature", "k", "--public-key", "k.pub"], 3,
         "vyr: error: k holds a private key, not a signature\n"),
        (["sign", "doc.vyr", "--key", "empty"], 3, "vyr: error: empty holds no key\n"),
        (["sign", "doc.vyr", "--key", "odd"], 3,
         "vyr: error: odd is not a key file of vyr keygen (its first line is '# something else')\n"),
    ]
    for args, code, message in cases:
        proc = run(args, work)
        assert (proc.returncode, proc.stderr.decode()) == (code, message), args
    # Labelled and bare files both sign and verify.
    for key, public in (("k", "k.pub"), ("key", "key.pub")):
        signed = run(["sign", "doc.vyr", "--key", key, "-o", "s"], work)
        assert signed.returncode == 0, signed.stderr
        proc = run(["verify", "doc.vyr", "--signature", "s", "--public-key", public], work)
        assert (proc.returncode, proc.stdout) == (0, b"valid\n")


# ------------------------------------------------------------ the package


def test_version_is_the_release_number_everywhere():
    import re

    assert re.fullmatch(r"\d+\.\d+\.\d+([ab]|rc)?\d*(\.dev\d+)?", tolvane.__version__)
    assert "__version__" not in tolvane.__all__
    proc = subprocess.run([sys.executable, "-m", "vyr_cli", "--version"], env=ENV, capture_output=True, text=True)
    assert proc.stdout == f"vyr {tolvane.__version__}\n"
    try:
        from importlib.metadata import PackageNotFoundError, distribution

        dist = distribution("tolvane")
    except PackageNotFoundError:
        dist = None
    # An installed distribution of this very package carries the same number.
    if dist is not None and os.path.realpath(dist.locate_file("tolvane/__init__.py")) == os.path.realpath(
            tolvane.__file__):
        assert dist.version == tolvane.__version__
    # The build reads it from the package: pyproject.toml names no other.
    pyproject = (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    assert 'dynamic = ["version"]' in pyproject
    assert 'metadata.version.input = "python/tolvane/__init__.py"' in pyproject
