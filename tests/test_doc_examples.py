"""Every shell and Python example of the README (past its install section)
and of docs/*.md runs here, read from the Markdown itself: a changed
example is a changed test. Shell lines run one by one, in order, with `vyr`
on the PATH, in a folder holding the files the examples name; each must
finish with 0 or 1 (a check that found something) and no traceback. Python
examples run as scripts in the same folder. What cannot run here (package
installs, clusters of other machines) is named below with the reason, and
a block that is neither run nor named fails the test."""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import tolvane
from conftest import ROOT

_BLOCK = re.compile(r"^(`{3,})(\w*)\n(.*?)^\1[ \t]*$", re.M | re.S)
_RUNNABLE = {"sh": "sh", "bash": "sh", "shell": "sh", "python": "python", "py": "python"}

# Shell lines that are not run, by how they start, and why.
_NOT_RUN = {
    "make demo": "the install and demo section of the README is another issue's",
    "make test": "the install and demo section of the README is another issue's",
    "pip install": "installs packages from the network; the test run has them already",
}
# Python examples that need a cluster of other machines: they run against
# stand-ins of their cluster modules that accept the same arguments.
_STAND_INS = {
    "dask_jobqueue": "class SLURMCluster:\n    def __init__(self, **kwargs): self.kwargs = kwargs\n"
                     "    def scale(self, jobs=0): self.jobs = jobs\n",
    "dask_kubernetes": "",
    "dask_kubernetes/operator": "class KubeCluster:\n    def __init__(self, **kwargs): self.kwargs = kwargs\n",
    # The client of such a cluster takes the stand-in.
    "distributed": "class Client:\n    def __init__(self, cluster): self.cluster = cluster\n",
}


def examples():
    """(file name, line, language, text) of every shell and Python block."""
    found = []
    for path in [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]:
        text = path.read_text(encoding="utf-8")
        # The README's quick start and install sections set machines up
        # (tests/test_wheel.py and `make demo` run those): its examples start
        # at the section after "## Install".
        start = 0
        if path.name == "README.md":
            install = re.search(r"^## Install\b.*$", text, re.M)
            following = re.compile(r"^## ", re.M).search(text, install.end()) if install else None
            start = following.start() if following else 0
        for m in _BLOCK.finditer(text, start):
            lang = _RUNNABLE.get(m.group(2))
            if lang:
                line = text.count("\n", 0, m.start()) + 1
                found.append(pytest.param(path.name, lang, m.group(3),
                                          id=f"{path.relative_to(ROOT).as_posix()}:{line}"))
    return found


PAGE = ("<html><head><title>Page</title><link rel='canonical' href='https://example.org/p'></head><body>"
        "<nav>Home | About</nav><article><h1>A page</h1><p>{}</p></article></body></html>")
STORY = "A paragraph long enough to be the story of the page, with commas, clauses, and words. " * 3
SKILL_MD = "---\nname: {name}\ndescription: Deploys the {name} service.\n---\n\n# {name}\n\n## Steps\n\n1. Run `make`\n"


def _workspace(root):
    """The files the examples name, in `root`."""
    example = (ROOT / "examples" / "deploy-skill.vyr").read_text(encoding="utf-8")
    files = {
        "doc.vyr": (ROOT / "examples" / "field-notes.vyr").read_text(encoding="utf-8"),
        "skill.vyr": example,
        "old.vyr": "#title: Old\n\n@skill[name=old]\n@step\nDo it.\n@end\n@end\n",
        "page.html": PAGE.format(STORY),
        "a.html": PAGE.format("Another page. " + STORY),
        "site/index.html": PAGE.format("The site. " + STORY),
        "site/news/story.html": PAGE.format("News. " + STORY),
        "pages/one.html": PAGE.format("One. " + STORY),
        "pages/two.html": PAGE.format("Two. " + STORY),
        "SKILL.md": SKILL_MD.format(name="web"),
        "my-skill/SKILL.md": SKILL_MD.format(name="my-skill"),
        "my-skill/scripts/run.sh": "#!/bin/sh\nmake\n",
        "skills/deploy/SKILL.md": SKILL_MD.format(name="deploy"),
        "skills/build/SKILL.md": SKILL_MD.format(name="build"),
        "skills/deploy/notes.md": "# Notes\n\nNothing to run.\n",
        "docs/guide.vyr": "#title: Guide\n\nRead *this*.\n",
        "records.jsonl": "".join(json.dumps({"id": f"r{i}", "body": f"#title: R{i}\n\nText {i}.\n"}) + "\n"
                                 for i in range(3)),
    }
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    (root / "doc.json").write_text(tolvane.parse(files["doc.vyr"]), encoding="utf-8")
    _write_warc(root / "crawl.warc.gz", [PAGE.format("Crawled. " + STORY)])
    _write_parquet(root / "crawl", [("p1", "https://example.org/1", PAGE.format(STORY))])
    bin_dir = root / ".bin"
    bin_dir.mkdir()
    _script(bin_dir / "vyr", f"#!/bin/sh\nexec {sys.executable} -m vyr_cli \"$@\"\n")
    # `curl -s URL` reads the page the example fetches.
    _script(bin_dir / "curl", f"#!/bin/sh\ncat {root / 'page.html'}\n")
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ.get('PATH', '')}",
               PYTHONPATH=os.pathsep.join(sys.path), GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
               GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org")
    env.pop("CI", None)
    # The trusted keys are the key the examples make.
    (root / "keys").mkdir()
    (root / "keys" / "key.pub").symlink_to(root / "key.pub")
    # --changed-since compares with a branch of the repository around the
    # files, and --baseline reads the findings accepted before.
    for args in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "files"],
                 ["update-ref", "refs/remotes/origin/main", "HEAD"]):
        subprocess.run(["git", *args], cwd=root, env=env, check=True, capture_output=True)
    subprocess.run(["vyr", "scan", ".", "--write-baseline", "vyr-baseline.json"], cwd=root, env=env,
                   capture_output=True, check=False)
    assert (root / "vyr-baseline.json").is_file()
    return env


def _script(path, text):
    path.write_text(text, encoding="utf-8")
    path.chmod(0o755)


def _write_warc(path, pages):
    import io as stdio

    from warcio.statusandheaders import StatusAndHeaders
    from warcio.warcwriter import WARCWriter

    with open(path, "wb") as f:
        writer = WARCWriter(f, gzip=True)
        for i, page in enumerate(pages):
            http = StatusAndHeaders("200 OK", [("Content-Type", "text/html; charset=utf-8")], protocol="HTTP/1.1")
            writer.write_record(writer.create_warc_record(f"https://example.org/{i}", "response",
                                                          payload=stdio.BytesIO(page.encode()), http_headers=http))


def _write_parquet(folder, rows):
    import pyarrow as pa
    import pyarrow.parquet as pq

    folder.mkdir()
    columns = list(zip(*rows))
    pq.write_table(pa.table({"id": columns[0], "url": columns[1], "html": columns[2]}), folder / "part.0.parquet")


def _shell_lines(text):
    """The commands of a shell block: comments and blank lines left out."""
    for raw in text.splitlines():
        line = raw.strip()
        if line and not line.startswith("#"):
            yield line


def _run_shell(text, cwd, env):
    for line in _shell_lines(text):
        if any(line.startswith(prefix) for prefix in _NOT_RUN):
            continue
        proc = subprocess.run(["bash", "-o", "pipefail", "-c", line], cwd=cwd, env=env, capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL)
        assert proc.returncode in (0, 1), (line, proc.returncode, proc.stderr)
        assert "Traceback" not in proc.stderr and "internal error" not in proc.stderr, (line, proc.stderr)


def _run_python(text, cwd, env):
    stand_ins = cwd / ".stand-ins"
    if "dask_jobqueue" in text or "dask_kubernetes" in text:
        for name, body in _STAND_INS.items():
            target = stand_ins / name / "__init__.py"
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(body, encoding="utf-8")
        env = dict(env, PYTHONPATH=f"{stand_ins}{os.pathsep}{env['PYTHONPATH']}")
    script = cwd / "example.py"
    script.write_text(textwrap.dedent(text), encoding="utf-8")
    proc = subprocess.run([sys.executable, str(script)], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=300, stdin=subprocess.DEVNULL)
    assert proc.returncode == 0, proc.stderr


# The examples exercise the command line as users type it, through git, a
# shell and wrapper scripts; the native code runs under the sanitizers in
# the other tests.
@pytest.mark.heavy
@pytest.mark.no_asan
@pytest.mark.parametrize("name, lang, text", examples())
def test_example_runs(tmp_path, name, lang, text):
    pytest.importorskip("warcio", reason="the examples read a WARC file: pip install 'tolvane[batch]'")
    pytest.importorskip("pyarrow", reason="the examples write Parquet: pip install 'tolvane[batch]'")
    if "dask" in text:
        pytest.importorskip("dask", reason="the example runs Dask: pip install 'tolvane[dask]'")
    if shutil.which("git") is None:
        pytest.skip("git is not installed")
    env = _workspace(tmp_path)
    if name == "ci.md" and "vyr-ignore" in text:
        # A suppression shown as it stands in a skill's script: it must
        # silence its rule there (and is never run).
        skill = tmp_path / "s"
        (skill / "scripts").mkdir(parents=True)
        (skill / "SKILL.md").write_text(SKILL_MD.format(name="s"), encoding="utf-8")
        (skill / "scripts" / "clean.sh").write_text("#!/bin/sh\n" + text, encoding="utf-8")
        # Comments in a skill silence security rules where the settings
        # trust them.
        (tmp_path / ".vyr.toml").write_text('trust-inline-suppressions = ["s/**"]\n', encoding="utf-8")
        proc = subprocess.run(["vyr", "scan", "s", "--format", "json"], cwd=tmp_path, env=env, capture_output=True,
                              text=True)
        rule = re.search(r"vyr-ignore (\w+)", text).group(1)
        found = [f for f in json.loads(proc.stdout)["findings"] if f["rule_id"] == rule]
        assert proc.returncode == 0 and found and all(f.get("suppressions") for f in found), proc.stdout
        return
    if lang == "sh":
        _run_shell(text, tmp_path, env)
    else:
        _run_python(text, tmp_path, env)


def test_every_block_is_run_or_named():
    """A shell or Python block whose lines are all left out would pass
    without running anything: only the install lines may be."""
    for param in examples():
        name, lang, text = param.values
        if lang == "sh":
            lines = list(_shell_lines(text))
            skipped = [line for line in lines if any(line.startswith(p) for p in _NOT_RUN)]
            if skipped == lines:
                assert param.id in ("README.md:18", "docs/scale-out.md:10"), param.id
