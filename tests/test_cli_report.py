"""What vyr scan and vyr lint do with their findings: output formats, the
exit status of --fail-on, inline suppressions, baselines, project settings,
--changed-since, and the SARIF and pre-commit glue."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import CORPORA, ROOT, unavailable
from vyr_cli import report

FRONT = "---\nname: t\ndescription: A test skill.\n---\n"
HIGH = "rm -rf ~/\n"  # SS132, High
# One High finding on line 5 of the SKILL.md.
SKILL_HIGH = FRONT + HIGH
LINT_ERROR = "#title: T\n\nSee @ref[missing].\n"
LINT_WARNING = "No title here.\n"
FORMATS = ("text", "json", "sarif", "github")


def _schema_dir():
    for c in (os.environ.get("VYR_SCHEMAS"), CORPORA and CORPORA.parent / "schemas", ROOT.parent / "shared" / "schemas"):
        if c and pathlib.Path(c, "sarif-schema-2.1.0.json").is_file():
            return pathlib.Path(c)
    return None


def skill(folder, text=SKILL_HIGH, files=None):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "SKILL.md").write_text(text, encoding="utf-8")
    for name, body in (files or {}).items():
        p = folder / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(body, encoding="utf-8")
    return folder


def findings(vyr, *args, cwd, code=None):
    proc = vyr(*args, "--format", "json", "--no-config", cwd=cwd, check=code)
    return json.loads(proc.stdout)


# ---------------------------------------------------------------- formats and exit codes

@pytest.mark.parametrize("fmt", FORMATS)
@pytest.mark.parametrize("command, text, fail_on, code", [
    ("scan", SKILL_HIGH, None, 1),
    ("scan", SKILL_HIGH, "critical", 0),
    ("scan", SKILL_HIGH, "high", 1),
    ("scan", SKILL_HIGH, "low", 1),
    ("scan", SKILL_HIGH, "never", 0),
    ("scan", FRONT + "All good.\n", "low", 0),
    ("lint", LINT_ERROR, None, 1),
    ("lint", LINT_ERROR, "critical", 0),
    ("lint", LINT_WARNING, None, 0),
    ("lint", LINT_WARNING, "medium", 1),
    ("lint", LINT_WARNING, "never", 0),
])
def test_fail_on_gives_one_exit_status_in_every_format(vyr, tmp_path, fmt, command, text, fail_on, code):
    name = "SKILL.md" if command == "scan" else "doc.vyr"
    (tmp_path / name).write_text(text, encoding="utf-8")
    extra = ["--fail-on", fail_on] if fail_on else []
    proc = vyr(command, name, "--format", fmt, "--no-config", *extra, cwd=tmp_path, check=code)
    assert proc.stderr == ""


def test_text_json_and_github_agree(vyr, tmp_path):
    skill(tmp_path / "s")
    text = vyr("scan", "s", "--no-config", cwd=tmp_path, check=1).stdout.splitlines()
    assert text == [f"{os.path.join('s', 'SKILL.md')}:5:1: High SS132: Recursive deletion of ~/",
                    "1 skill (1 file) scanned: 1 finding (0 Critical, 1 High, 0 Medium, 0 Low)"]
    doc = findings(vyr, "scan", "s", cwd=tmp_path, code=1)
    [f] = doc["findings"]
    assert (f["rule_id"], f["line"], f["column"], f["suppressions"]) == ("SS132", 5, 1, [])
    assert doc["summary"]["suppressed"] == 0
    gh = vyr("scan", "s", "--format", "github", "--no-config", cwd=tmp_path, check=1).stdout
    assert gh == (f"::error file=s/SKILL.md,line=5,col=1,endLine=5,endColumn={f['end_column']},"
                  "title=SS132::Recursive deletion of ~/\n")


@pytest.mark.parametrize("args", [["--json"], ["--format", "json"]])
def test_lint_json_is_one_document_for_one_file_or_many(vyr, tmp_path, args):
    (tmp_path / "a.vyr").write_text(LINT_ERROR, encoding="utf-8")
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "b.vyr").write_text("#title: T\n\n@claim[c1]: Unsupported.\n", encoding="utf-8")
    one = json.loads(vyr("lint", *args, "a.vyr", "--no-config", cwd=tmp_path, check=1).stdout)
    many = json.loads(vyr("lint", *args, "a.vyr", "d", "--no-config", cwd=tmp_path, check=1).stdout)
    assert set(one) == set(many) == {"version", "files", "findings", "summary"}
    assert [f["path"] for f in many["files"]] == ["a.vyr", os.path.join("d", "b.vyr")]
    [broken] = one["findings"]
    assert (broken["rule_id"], broken["category"], broken["severity"]) == ("VYR002", "structure", "High")
    claim = [f for f in many["findings"] if f["file"] == os.path.join("d", "b.vyr")]
    # A record names a block; the finding points at the line that declares it.
    assert [(f["rule_id"], f["line"], f["column"]) for f in claim] == [("VYR001", 3, 1)]


def test_json_and_format_sarif_exclude_each_other(vyr, tmp_path):
    (tmp_path / "SKILL.md").write_text(SKILL_HIGH, encoding="utf-8")
    proc = vyr("scan", "SKILL.md", "--json", "--format", "sarif", cwd=tmp_path, check=2)
    assert "--json and --format sarif" in proc.stderr


@pytest.mark.parametrize("text, expected", [
    ("plain", "plain"),
    ("100% sure\r\nnext\nline", "100%25 sure%0D%0Anext%0Aline"),
])
def test_github_message_escaping(text, expected):
    assert report._escape_data(text) == expected


@pytest.mark.parametrize("text, expected", [
    ("a/b.md", "a/b.md"),
    ("odd,name:1%.md", "odd%2Cname%3A1%25.md"),
])
def test_github_property_escaping(text, expected):
    assert report._escape_property(text) == expected


def test_github_annotations_escape_file_names(vyr, tmp_path):
    skill(tmp_path / "a,b:c")
    out = vyr("scan", "a,b:c", "--format", "github", "--no-config", cwd=tmp_path, check=1).stdout
    assert out.startswith("::error file=a%2Cb%3Ac/SKILL.md,line=5,col=1,")


# ---------------------------------------------------------------- suppressions

@pytest.mark.parametrize("name, text, line, suppressed", [
    ("SKILL.md", FRONT + "<!-- vyr-ignore SS132: a throw-away container -->\n" + HIGH, 6, True),
    ("SKILL.md", FRONT + "rm -rf ~/ <!-- vyr-ignore SS132: a throw-away container -->\n", 5, True),
    ("SKILL.md", FRONT + "<!-- vyr-ignore SS110, SS132: two rules -->\n<!-- vyr-ignore SS999: other -->\n" + HIGH,
     7, True),
    ("SKILL.md", FRONT + "<!-- vyr-ignore SS13*: a pattern -->\n" + HIGH, 6, True),
    ("SKILL.md", FRONT + "<!-- vyr-ignore SS110: another rule -->\n" + HIGH, 6, False),
    ("SKILL.md", FRONT + "<!-- vyr-ignore SS132: too far -->\n\n" + HIGH, 7, False),
    ("SKILL.md", FRONT + "vyr-ignore SS132: not in a comment\n" + HIGH, 6, False),
    ("doc.vyr", "#title: T\n\n<!-- vyr-ignore SS132: a throw-away container -->\n" + HIGH, 4, True),
    ("run.sh", "#!/bin/sh\n# vyr-ignore SS132: a throw-away container\n" + HIGH, 3, True),
    ("run.sh", "#!/bin/sh\n" + HIGH.rstrip("\n") + "  # vyr-ignore SS132: a throw-away container\n", 2, True),
])
def test_inline_suppressions_with_a_reason(vyr, tmp_path, name, text, line, suppressed):
    """In files the settings trust; tests/test_scan_evasions.py has the
    untrusted side."""
    (tmp_path / name).write_text(text, encoding="utf-8")
    (tmp_path / ".vyr.toml").write_text('trust-inline-suppressions = ["*"]\n', encoding="utf-8")
    proc = vyr("scan", name, "--format", "json", cwd=tmp_path, check=0 if suppressed else 1)
    doc = json.loads(proc.stdout)
    [f] = [f for f in doc["findings"] if f["rule_id"] == "SS132"]
    assert f["line"] == line
    if suppressed:
        assert f["suppressions"][0]["kind"] == "inSource"
        assert doc["summary"]["suppressed"] == 1
        assert doc["summary"]["by_severity"]["High"] == 0
    else:
        assert f["suppressions"] == []
    assert not [f for f in doc["findings"] if f["rule_id"] == "VYR900"]
    # Hidden from text unless asked for, counted in the summary.
    text_out = vyr("scan", name, cwd=tmp_path).stdout
    assert ("SS132" in text_out) != suppressed
    if suppressed:
        assert text_out.rstrip().endswith(", 1 suppressed")
        shown = vyr("scan", name, "--show-suppressed", cwd=tmp_path).stdout
        assert "(suppressed: " in shown


@pytest.mark.parametrize("comment", ["<!-- vyr-ignore SS132 -->", "<!-- vyr-ignore SS132: -->",
                                     "<!-- vyr-ignore -->", "<!-- vyr-ignore: why -->"])
def test_a_suppression_without_a_reason_is_a_finding_and_not_applied(vyr, tmp_path, comment):
    (tmp_path / "SKILL.md").write_text(FRONT + comment + "\n" + HIGH, encoding="utf-8")
    doc = findings(vyr, "scan", "SKILL.md", cwd=tmp_path, code=1)
    by_rule = {f["rule_id"]: f for f in doc["findings"]}
    assert by_rule["SS132"]["suppressions"] == []
    assert (by_rule["VYR900"]["severity"], by_rule["VYR900"]["line"]) == ("Low", 5)


def test_inline_suppressions_can_be_ignored(vyr, tmp_path):
    (tmp_path / "SKILL.md").write_text(FRONT + "<!-- vyr-ignore SS132: trust me -->\n" + HIGH, encoding="utf-8")
    (tmp_path / ".vyr.toml").write_text('trust-inline-suppressions = ["SKILL.md"]\n', encoding="utf-8")
    vyr("scan", "SKILL.md", cwd=tmp_path, check=0)
    vyr("scan", "SKILL.md", "--no-inline-suppressions", cwd=tmp_path, check=1)


def test_lint_findings_can_be_suppressed(vyr, tmp_path):
    (tmp_path / "doc.vyr").write_text("#title: T\n\n<!-- vyr-ignore VYR001: argued elsewhere -->\n"
                                      "@claim[c1]: Unsupported.\n", encoding="utf-8")
    doc = findings(vyr, "lint", "doc.vyr", cwd=tmp_path, code=0)
    [f] = doc["findings"]
    assert (f["rule_id"], f["line"], f["suppressions"][0]["justification"]) == ("VYR001", 4, "argued elsewhere")


# ---------------------------------------------------------------- baselines

def test_baseline_round_trip(vyr, tmp_path):
    d = skill(tmp_path / "s", files={"run.sh": "#!/bin/sh\n" + HIGH})
    vyr("scan", "s", "--no-config", cwd=tmp_path, check=1)
    vyr("scan", "s", "--no-config", "--write-baseline", "base.json", cwd=tmp_path, check=0)
    base = json.loads((tmp_path / "base.json").read_text(encoding="utf-8"))
    assert base["version"] == 1
    assert sorted(e["file"] for e in base["findings"]) == ["s/SKILL.md", "s/run.sh"]
    # Lines moved: still matched, by fingerprint and not by line.
    (d / "SKILL.md").write_text(FRONT + "\n\nSome words first.\n\n" + HIGH, encoding="utf-8")
    doc = findings(vyr, "scan", "s", "--baseline", "base.json", cwd=tmp_path, code=0)
    assert [(f["line"], f["suppressions"]) for f in doc["findings"] if f["file"].endswith("SKILL.md")] == [
        (9, [{"kind": "external", "justification": "in the baseline"}])]
    # A new finding is not in the baseline.
    (d / "SKILL.md").write_text(FRONT + HIGH + "rm -rf /\n", encoding="utf-8")
    doc = findings(vyr, "scan", "s", "--baseline", "base.json", cwd=tmp_path, code=1)
    assert [(f["line"], bool(f["suppressions"])) for f in doc["findings"] if f["file"].endswith("SKILL.md")] == [
        (5, True), (6, False)]
    # The same fingerprints go to SARIF.
    sarif = json.loads(vyr("scan", "s", "--format", "sarif", "--no-config", cwd=tmp_path).stdout)
    prints = {r["partialFingerprints"]["vyrFindingHash/v1"] for r in sarif["runs"][0]["results"]}
    assert {e["fingerprint"] for e in base["findings"]} <= prints


@pytest.mark.parametrize("content, message", [
    ("not json", "is not JSON"),
    ('{"version": 2, "findings": []}', "not a vyr baseline"),
    ('{"version": 1, "findings": [{"file": "x"}]}', "lacks rule_id"),
])
def test_bad_baselines_are_usage_errors(vyr, tmp_path, content, message):
    (tmp_path / "SKILL.md").write_text(SKILL_HIGH, encoding="utf-8")
    (tmp_path / "base.json").write_text(content, encoding="utf-8")
    proc = vyr("scan", "SKILL.md", "--baseline", "base.json", "--no-config", cwd=tmp_path, check=2)
    assert message in proc.stderr


# ---------------------------------------------------------------- settings

@pytest.mark.parametrize("settings, code, severity", [
    ("", 1, "High"),
    ('fail-on = "critical"\n', 0, "High"),
    ('disable = ["SS132"]\n', 0, None),
    ('disable = ["SS13*"]\n', 0, None),
    ('disable = ["SS132"]\nenable = ["SS132"]\n', 1, "High"),
    ('[severity]\nSS132 = "low"\n', 0, "Low"),
    ('exclude = ["s/**"]\n', 0, None),
    ('exclude = ["SKILL.md"]\n', 0, None),
    ('[[overrides]]\nfiles = ["s/**"]\ndisable = ["SS132"]\n', 0, None),
    ('[[overrides]]\nfiles = ["other/**"]\ndisable = ["SS132"]\n', 1, "High"),
    ('[[overrides]]\nfiles = ["**/SKILL.md"]\nseverity = { SS132 = "critical" }\n', 1, "Critical"),
])
@pytest.mark.parametrize("where", [".vyr.toml", "pyproject.toml"])
def test_settings_are_found_and_applied(vyr, tmp_path, settings, code, severity, where):
    skill(tmp_path / "s")
    if where == "pyproject.toml":
        settings = "[project]\nname = 'x'\n\n[tool.vyr]\n" + settings.replace("[severity]", "[tool.vyr.severity]") \
            .replace("[[overrides]]", "[[tool.vyr.overrides]]")
    (tmp_path / where).write_text(settings, encoding="utf-8")
    proc = vyr("scan", "s", "--format", "json", cwd=tmp_path, check=code)
    assert [f["severity"] for f in json.loads(proc.stdout)["findings"]] == ([severity] if severity else [])
    # From a folder below, the same settings are found upward.
    (tmp_path / "sub").mkdir()
    vyr("scan", "../s", cwd=tmp_path / "sub", check=code)
    # --no-config ignores them; the command line beats them.
    vyr("scan", "s", "--no-config", cwd=tmp_path, check=1)
    vyr("scan", "s", "--fail-on", "never", cwd=tmp_path, check=0)


def test_config_option_and_pyproject_without_a_table(vyr, tmp_path):
    skill(tmp_path / "s")
    (tmp_path / "pyproject.toml").write_text("[project]\nname = 'x'\n", encoding="utf-8")
    (tmp_path / "strict.toml").write_text('[tool.vyr]\ndisable = ["SS132"]\n', encoding="utf-8")
    vyr("scan", "s", cwd=tmp_path, check=1)
    vyr("scan", "s", "--config", "strict.toml", cwd=tmp_path, check=0)


@pytest.mark.parametrize("settings, message", [
    ("fail-on = 3\n", "fail-on"),
    ('fail-on = "sometimes"\n', "fail-on"),
    ('disabel = ["SS132"]\n', "unknown setting 'disabel'"),
    ('disable = "SS132"\n', "expected a list of strings"),
    ('[severity]\nSS132 = "huge"\n', "is not a severity"),
    ('[[overrides]]\ndisable = ["SS132"]\n', "'files' is required"),
    ("this is = not toml =\n", "not valid TOML"),
])
def test_bad_settings_are_a_clear_error(vyr, tmp_path, settings, message):
    skill(tmp_path / "s")
    (tmp_path / ".vyr.toml").write_text(settings, encoding="utf-8")
    proc = vyr("scan", "s", cwd=tmp_path, check=2)
    assert proc.stderr.startswith("vyr: error: ") and ".vyr.toml" in proc.stderr and message in proc.stderr
    assert proc.stdout == ""


# ---------------------------------------------------------------- changed files

def _git(cwd, *args):
    subprocess.run(["git", "-c", "user.name=t", "-c", "user.email=t@example.invalid", *args], cwd=cwd,
                   check=True, capture_output=True)


@pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")
@pytest.mark.parametrize("command", ["scan", "lint"])
def test_changed_since(vyr, tmp_path, command):
    for name in ("a", "b", "c"):
        skill(tmp_path / name, files={"doc.vyr": LINT_ERROR})
    _git(tmp_path, "init", "-q")
    _git(tmp_path, "add", ".")
    _git(tmp_path, "commit", "-q", "-m", "first")
    (tmp_path / "b" / "SKILL.md").write_text(SKILL_HIGH + "\n", encoding="utf-8")
    (tmp_path / "b" / "doc.vyr").write_text(LINT_ERROR + "\n", encoding="utf-8")
    skill(tmp_path / "new", files={"doc.vyr": LINT_ERROR})  # untracked
    inputs = ["a", "b", "c", "new"] if command == "scan" else ["a/doc.vyr", "b/doc.vyr", "c/doc.vyr", "new/doc.vyr"]
    doc = findings(vyr, command, *inputs, "--changed-since", "HEAD", cwd=tmp_path, code=1)
    assert sorted({f["file"].split(os.sep)[0] for f in doc["findings"]}) == ["b", "new"]
    proc = vyr(command, *inputs, "--changed-since", "no-such-ref", cwd=tmp_path, check=2)
    assert "unknown revision 'no-such-ref'" in proc.stderr


def test_changed_since_outside_git(tmp_path):
    skill(tmp_path / "s")
    # Git looks no higher than the temporary folder, wherever that lies.
    proc = subprocess.run([sys.executable, "-m", "vyr_cli", "scan", ".", "--changed-since", "HEAD"],
                          cwd=tmp_path / "s", capture_output=True, text=True,
                          env=dict(os.environ, GIT_CEILING_DIRECTORIES=str(tmp_path)))
    assert proc.returncode == 2 and "inside a git repository" in proc.stderr, (proc.returncode, proc.stderr)


# ---------------------------------------------------------------- SARIF and pre-commit

def test_sarif_of_a_folder_of_skills_validates(vyr, tmp_path):
    jsonschema = pytest.importorskip("jsonschema", reason="jsonschema is not installed")
    schemas = _schema_dir()
    if schemas is None:
        unavailable("the SARIF 2.1.0 schema was not found: set VYR_SCHEMAS to the folder holding "
                    "sarif-schema-2.1.0.json")
    shutil.copytree(ROOT / "tests" / "skill_corpus" / "malicious", tmp_path / "skills")
    (tmp_path / "skills" / "quiet").mkdir()
    (tmp_path / "skills" / "quiet" / "SKILL.md").write_text(
        FRONT + "<!-- vyr-ignore SS132: a throw-away container -->\n" + HIGH, encoding="utf-8")
    (tmp_path / ".vyr.toml").write_text('trust-inline-suppressions = ["skills/quiet/**"]\n', encoding="utf-8")
    proc = vyr("scan", "skills", "--format", "sarif", "-o", "vyr.sarif", cwd=tmp_path, check=1)
    assert proc.stdout == ""
    sarif = json.loads((tmp_path / "vyr.sarif").read_text(encoding="utf-8"))
    schema = json.loads((schemas / "sarif-schema-2.1.0.json").read_text(encoding="utf-8"))
    jsonschema.validate(sarif, schema, cls=jsonschema.validators.validator_for(schema))
    run = sarif["runs"][0]
    rules = run["tool"]["driver"]["rules"]
    assert run["tool"]["driver"]["name"] == "vyr"
    assert all(r["shortDescription"]["text"] and r["fullDescription"]["text"] for r in rules)
    for r in run["results"]:
        assert rules[r["ruleIndex"]]["id"] == r["ruleId"]
        loc = r["locations"][0]["physicalLocation"]
        assert loc["artifactLocation"]["uri"].startswith("skills/")
        assert loc["region"]["startLine"] >= 1
    assert [r["suppressions"] for r in run["results"] if "suppressions" in r] == [
        [{"kind": "inSource", "justification": "a throw-away container"}]]


def _pre_commit():
    try:
        subprocess.run([sys.executable, "-m", "pre_commit", "--version"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        pytest.skip("pre-commit is not installed (pip install pre-commit)")


@pytest.mark.no_asan  # pre-commit runs the hook in an environment of its own, without the sanitizer preloaded
@pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")
def test_pre_commit_hooks_run_on_a_sample_repository(tmp_path):
    """The hook file as shipped (its file selection), but run with the `vyr`
    of this checkout: the copy says `language: system` and finds a `vyr` on
    PATH that runs this interpreter. tests/test_wheel.py runs the hooks as
    shipped, with the environment they make from the wheel."""
    _pre_commit()
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    text = (ROOT / ".pre-commit-hooks.yaml").read_text(encoding="utf-8")
    assert text.count("language: script") == 2 and text.count("entry: scripts/vyr-hook ") == 2
    text = text.replace("language: script", "language: system").replace("entry: scripts/vyr-hook ", "entry: vyr ")
    (hooks / ".pre-commit-hooks.yaml").write_text(text, encoding="utf-8")
    _git(hooks, "init", "-q")
    _git(hooks, "add", ".")
    _git(hooks, "commit", "-q", "-m", "hooks")
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shim = bin_dir / "vyr"
    shim.write_text(f"#!/bin/sh\nexec {sys.executable} -m vyr_cli \"$@\"\n", encoding="utf-8")
    shim.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}",
               PYTHONPATH=os.pathsep.join(p for p in sys.path if p), PRE_COMMIT_HOME=str(tmp_path / "cache"))

    repo = tmp_path / "repo"
    skill(repo / "skills" / "bad")
    skill(repo / "skills" / "good", FRONT + "All good.\n")
    (repo / "notes.txt").write_text(HIGH, encoding="utf-8")  # not a hook file: never scanned
    _git(repo, "init", "-q")
    _git(repo, "add", ".")

    def try_repo(hook, *files):
        return subprocess.run([sys.executable, "-m", "pre_commit", "try-repo", str(hooks), hook, "--files", *files],
                              cwd=repo, env=env, capture_output=True, text=True)

    bad = try_repo("vyr-scan", "skills/bad/SKILL.md", "notes.txt")
    assert bad.returncode == 1, bad.stdout + bad.stderr
    assert "skills/bad/SKILL.md:5:1: High SS132" in bad.stdout
    assert "notes.txt" not in bad.stdout.split("vyr scan", 1)[-1]
    good = try_repo("vyr-scan", "skills/good/SKILL.md")
    assert good.returncode == 0, good.stdout + good.stderr
    linted = try_repo("vyr-lint", "skills/good/SKILL.md")
    assert "vyr lint" in linted.stdout, linted.stdout + linted.stderr


def test_skill_rules_are_the_documented_rules():
    import re

    import tolvane

    assert tolvane.skill_rules() == tolvane.rules()
    rules = [r for r in json.loads(tolvane.rules()) if r["family"] == "skill-scan"]
    docs = (ROOT / "docs" / "findings-format.md").read_text(encoding="utf-8").split("### Every rule")[0]
    documented = re.findall(r"^\| (SS\d{3}) \| ([a-z-]+) \|", docs, re.M)
    assert [(r["id"], r["category"]) for r in rules] == documented
    assert all(r["title"] for r in rules)
    # SARIF names each of them, with its help text.
    table = report.rule_table()
    assert all(table[r["id"]][1] == r["title"] and table[r["id"]][2] for r in rules)
