"""SKILL.md import (import_skill_md) and export (export_skill_md): front
matter, title, preamble, sections by heading, step numbering, fenced code,
and the layout the exporter writes."""

import json
import pathlib
import re

import pytest

import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent


def imp(source):
    block = json.loads(tolvane.import_skill_md(source))
    assert block["span"] == {"start": 0, "end": 0}
    return block["kind"]


def text_of(run):
    if run is None:
        return None
    assert all(i["type"] == "Text" for i in run) and len(run) <= 1
    return run[0]["text"] if run else ""


def summary(block):
    """(kind, title, content) per child; skill children by skill type."""
    out = []
    for child in block["children"]:
        k = child["kind"]
        assert child["span"] == {"start": 0, "end": 0}
        if k["type"] == "SkillBlock":
            out.append((k["skill_type"], text_of(k["title"]), text_of(k["content"]), k["attrs"]["pairs"]))
        elif k["type"] == "Paragraph":
            out.append(("Paragraph", text_of(k["content"])))
        else:
            assert k["type"] == "Section" and k["attrs"] == {"id": None, "pairs": {}}
            paras = [text_of(p["kind"]["content"]) for p in k["children"]]
            assert all(p["kind"]["type"] == "Paragraph" for p in k["children"])
            out.append(("Section", text_of(k["title"]), paras))
    return out


# ------------------------------------------------------------ import


def test_empty_source():
    k = imp("")
    assert k == {"type": "SkillBlock", "skill_type": "Skill", "attrs": {"id": None, "pairs": {"name": "Untitled Skill"}},
                 "title": None, "content": [], "children": []}


def test_full_example():
    k = imp("---\nname: deploy\ndescription: Ship it\n---\n# Deploy\n\nIntro text.\n\n## Steps\n\n1. Build\n2. Push\n")
    assert k["attrs"] == {"id": None, "pairs": {"description": "Ship it", "name": "deploy"}}
    assert text_of(k["title"]) == "Deploy"
    assert text_of(k["content"]) == "Intro text."
    assert summary(k) == [("Step", None, "Build", {"order": "1"}), ("Step", None, "Push", {"order": "2"})]


@pytest.mark.parametrize("source, name, title", [
    ("---\nname: fm\n---\n# Title\n", "fm", "Title"),
    ("---\ndescription: d\n---\n# Title\n", "Title", "Title"),
    ("# Title\n", "Title", "Title"),
    ("Just text.\n", "Untitled Skill", None),
    ("---\nname:\n---\n# Title\n", "", "Title"),
    ("---\nname: a\nname: b\n---\n", "b", None),
])
def test_name_rule(source, name, title):
    k = imp(source)
    assert k["attrs"]["pairs"]["name"] == name
    assert text_of(k["title"]) == title


@pytest.mark.parametrize("source, pairs, content", [
    # Values verbatim: quotes kept, no YAML; lines without ":" skipped; CRLF.
    ("---\ntags: [a, b]\ntitle: \"Q\"\nno colon here\n  key :  v: w  \n---\nBody\n",
     {"tags": "[a, b]", "title": "\"Q\"", "key": "v: w", "name": "Untitled Skill"}, "Body"),
    ("---\r\nname: crlf\r\n---\r\nBody\r\n", {"name": "crlf"}, "Body"),
    ("\n  ---\nname: lead\n---\nBody", {"name": "lead"}, "Body"),
    # No closing "\n---": no front matter; the first line is preamble text.
    ("---\nname: x\nBody\n", {"name": "Untitled Skill"}, "---\nname: x\nBody"),
    # "---" directly followed by "---" does not close; without a later one,
    # both lines are text ...
    ("---\n---\nBody\n", {"name": "Untitled Skill"}, "---\n---\nBody"),
    # ... with one, everything up to it is front matter.
    ("---\n---\nname: x\n---\nBody\n", {"name": "x"}, "Body"),
    # What follows the three hyphens of the closing line stays in the body.
    ("---\nname: x\n----\nBody\n", {"name": "x"}, "-\nBody"),
])
def test_front_matter(source, pairs, content):
    k = imp(source)
    assert k["attrs"]["pairs"] == pairs
    assert text_of(k["content"]) == content


def test_steps_are_renumbered():
    k = imp("## Procedure\n\n3. a\nnot a step\n  7. b  \n10.c\n- d\n")
    # Lines between numbered lines continue the step above them.
    assert summary(k) == [("Step", None, "a\nnot a step", {"order": "1"}),
                          ("Step", None, "b\n10.c\n- d", {"order": "2"})]


@pytest.mark.parametrize("source, content", [
    ("## Steps\n\n- a\n- b\n", "- a\n- b"),
    ("## Checklist\n", ""),
])
def test_step_section_without_numbered_lines(source, content):
    k = imp(source)
    assert summary(k) == [("Step", None, content, {"order": "1"})]
    # The one step holds the section text even when that is empty.
    assert k["children"][0]["kind"]["content"] == [{"type": "Text", "text": content}]


@pytest.mark.parametrize("heading, skill_type", [
    ("Steps", "Step"), ("PROCEDURE", "Step"), ("checklist", "Step"), ("Instructions", "Step"),
    ("Verify", "Verify"), ("Testing", "Verify"), ("Verification", "Verify"),
    ("Requirements", "Precondition"), ("Prerequisites", "Precondition"), ("Preconditions", "Precondition"),
    ("Output", "OutputContract"), ("Expected Output", "OutputContract"),
    ("Choose", "Decision"), ("Options", "Decision"), ("Decision", "Decision"),
    ("Tools", "Tool"), ("Commands", "Tool"), ("Fallback", "Fallback"), ("Recovery", "Fallback"),
    ("Red Flags", "RedFlag"), ("Anti-patterns", "RedFlag"), ("Common Mistakes", "RedFlag"),
    ("Usage", "Example"), ("Examples", "Example"),
    ("Step", None), ("Tests", None), ("Notes", None), ("Expected  Output", None), ("Steps:", None),
])
def test_heading_vocabulary(heading, skill_type):
    k = imp(f"## {heading}  \nBody\n")
    (child,) = summary(k)
    if skill_type is None:
        assert child == ("Section", heading, ["Body"])
    elif skill_type == "Step":
        assert child == ("Step", None, "Body", {"order": "1"})
    else:
        assert child == (skill_type, heading, "Body", {})


def test_recognised_section_content():
    k = imp("## Verification\n- one\ntext\n  * two\n-three\n## Tools\nplain\nlines\n## Output\n")
    assert summary(k) == [("Verify", "Verification", "one\ntext\ntwo\n-three", {}), ("Tool", "Tools", "plain\nlines", {}),
                          ("OutputContract", "Output", "", {})]
    assert k["children"][2]["kind"]["content"] == []


def test_unrecognised_sections():
    k = imp("## Notes\n\nSome *text* [x](y).\n\n## Empty\n")
    assert summary(k) == [("Section", "Notes", ["Some *text* [x](y)."]), ("Section", "Empty", [])]


def test_title_and_heading_lines():
    k = imp("Lead\n# First\n# Second\n### Deep\n## A\n# After\n#NoSpace\n")
    assert text_of(k["title"]) == "First"
    assert text_of(k["content"]) == "Lead\n# Second\n### Deep"
    assert summary(k) == [("Section", "A", ["# After\n#NoSpace"])]


def test_line_endings_and_indentation_are_kept_in_text():
    k = imp("# T\r\n\r\n  Indented\r\n\tTabbed\r\n## Notes\r\n  a\r\n    b\r\n")
    assert text_of(k["content"]) == "Indented\n\tTabbed"
    assert summary(k) == [("Section", "Notes", ["a\n    b"])]


# ------------------------------------------------------------ fences

FENCED = """---
name: writer
---
# Writer

Use this template:

```markdown
# Report title
## Summary
1. not a step
```

## Steps

1. Fill in the template.

~~~~
## Not a heading
~~~
still fenced
~~~~~

2. Send it.
"""


def test_headings_inside_fences_are_text():
    k = imp(FENCED)
    assert text_of(k["title"]) == "Writer"
    assert text_of(k["content"]) == "Use this template:\n\n```markdown\n# Report title\n## Summary\n1. not a step\n```"
    assert summary(k) == [
        ("Step", None, "Fill in the template.\n~~~~\n## Not a heading\n~~~\nstill fenced\n~~~~~", {"order": "1"}),
        ("Step", None, "Send it.", {"order": "2"})]


def test_fenced_title_is_not_the_title():
    k = imp("```\n# Inside\n```\n# Outside\n")
    assert text_of(k["title"]) == "Outside"


@pytest.mark.parametrize("source, headings", [
    # A fence that never closes protects nothing.
    ("```bash\n## Real\ntext\n", ["Real"]),
    # A closer needs the same character, at least as many, and nothing else.
    ("````\n```\n## In\n````\n## Out\n", ["Out"]),
    ("```\n~~~\n## In\n```\n## Out\n", ["Out"]),
    ("```\n``` x\n## In\n```\n## Out\n", ["Out"]),
    ("````\n## A\n```\n## B\n", ["A", "B"]),
    # Fences are found on trimmed lines; two backticks are no fence.
    ("   ```\n## In\n   ```   \n## Out\n", ["Out"]),
    ("``\n## A\n``\n", ["A"]),
    # After an unclosed longer opener, a shorter pair still fences.
    ("`````\n## A\n```\n## In\n```\n## B\n", ["A", "B"]),
])
def test_fence_rules(source, headings):
    assert [c[1] for c in summary(imp(source))] == headings


@pytest.mark.parametrize("name, fenced, sections", [
    # Markdown templates with "## " lines inside closed fences.
    ("anthropics__skills__skills__skill-creator.md",
     ["Report structure", "Executive summary", "Commit message format"],
     ["Communicating with the user", "Creating a skill", "Running and evaluating test cases"]),
    ("github__awesome-copilot__skills__agentic-eval.md",
     ["Evaluation Implementation Checklist"], ["Overview", "Best Practices", "Quick Start Checklist"]),
    # Fences opened and never closed, followed by real sections.
    ("github__awesome-copilot__skills__az-cost-optimize.md", [], ["Error Handling", "Success Criteria"]),
    ("github__awesome-copilot__skills__azure-resource-health-diagnose.md", [], ["Error Handling", "Success Criteria"]),
    ("github__awesome-copilot__skills__convert-plaintext-to-md.md", [], ["Considerations", "Goal"]),
])
def test_real_skills_with_fences(corpora, name, fenced, sections):
    k = imp((corpora / "skills" / name).read_text(encoding="utf-8"))
    headings = [c[1] for c in summary(k) if c[0] != "Step"]
    for h in sections:
        assert h in headings
    for h in fenced:
        assert h not in headings
        assert any("## " + h in (c[2] if c[0] != "Section" else "".join(c[2])) for c in summary(k))


# ------------------------------------------------------------ export


def export(source):
    return tolvane.export_skill_md(source)


def test_export_minimal():
    src = "@skill[name=deploy, version=2]\n@/skill\n"
    h = tolvane.hash_skill(src)
    assert export(src) == (f"---\nname: deploy\ndescription: The deploy skill.\nmetadata:\n  version: \"2\"\n"
                           f"  hash: {h}\n---\n\n# deploy\n\n")


def test_export_defaults_and_description():
    src = "@skill[description=\"\"]\n@/skill\n"
    assert export(src).startswith(
        "---\nname: unnamed\ndescription: The unnamed skill.\nmetadata:\n  version: \"1\"\n  hash: sha256:")
    assert "# unnamed\n\n" in export(src)
    # A description given is written as a string YAML reads back as itself;
    # the title heads the text, whose markup stays.
    src = "@skill[name=a, description=\"Ship it: now\"]: Title\nBody *text*.\n@/skill\n"
    out = export(src)
    assert out.startswith('---\nname: a\ndescription: "Ship it: now"\nmetadata:\n  version: "1"\n')
    assert out.endswith("---\n\n# Title\n\nBody *text*.\n\n")


@pytest.mark.parametrize("source, description", [
    ("@skill[name=a]\nShips the *site*\nand checks it.\n@/skill\n", "Ships the site and checks it."),
    ("@skill[name=a]\n@step: Run\n@/skill\n\nA paragraph after.\n", "The a skill."),
    ("@skill[name=a, description=\"  \"]\n@/skill\n", "The a skill."),
    ("@skill[name=a]\n" + "word " * 300 + "\n@/skill\n", ("word " * 205)[:-1]),
], ids=["from the text", "from the name", "blank attribute", "at most 1024 characters"])
def test_a_description_is_always_written(source, description):
    front = export(source).split("\n---\n", 1)[0] + "\n"
    assert f"\ndescription: {description}\n" in front


@pytest.mark.parametrize("value, written", [
    ("plain words", "plain words"), ("a: b", '"a: b"'), ("1.5", '"1.5"'), ("1.2.0", "1.2.0"), ("yes", '"yes"'),
    ("#tag", '"#tag"'), ("'single'", '"\'single\'"'), ("a #b", '"a #b"'), ("a#b", "a#b"), ("- item", '"- item"'),
])
def test_front_matter_values_read_back_as_strings(value, written):
    src = "@skill[name=a, license=%s, author=%s]\n@/skill\n" % (json.dumps(value), json.dumps(value))
    front = export(src).split("\n---\n", 1)[0] + "\n"
    assert f"\nlicense: {written}\n" in front and f"\n  author: {written}\n" in front


def test_export_passes_the_format_checks(tmp_path, vyr):
    skill = tmp_path / "deploy-web"
    skill.mkdir()
    vyr("export-skill", ROOT / "examples" / "deploy-skill.vyr", "-o", skill / "SKILL.md", check=0)
    assert vyr("lint", skill, check=0).stdout == "1 skill linted: 0 findings (0 Critical, 0 High, 0 Medium, 0 Low)\n"


def test_export_steps_and_sections():
    src = """@skill[name=s]
Intro.
@step[order=3]: Title is dropped
Three.
@step[order=+4]
Four.
@verify
Check **it** and `run` [docs](u) ![alt](i.png) @ref[target].
@step[order=x]
Position three.
@step
Position four.
@step[order=-1]
Five.
@step[order=" 2"]
Six.
@step[order=4294967296]
Seven.
@step[order=4294967295]
Max.
@decision
Pick one
@tool
@scenario
Nested text
@step
Not exported.
@/scenario
@/skill
"""
    out = export(src)
    body = out.split("# s\n\n", 1)[1]
    assert body == (
        "Intro.\n\n"
        "## Steps\n\n3. **Title is dropped**: Three.\n4. Four.\n\n"
        "## Verification\n\nCheck **it** and `run` [docs](u) ![alt](i.png) target.\n\n"
        "## Steps\n\n3. Position three.\n4. Position four.\n5. Five.\n6. Six.\n7. Seven.\n4294967295. Max.\n\n"
        "## Options\n\nPick one\n\n"
        "## Commands\n\n"
        "## Scenario\n\nNested text\n\n"
    )


@pytest.mark.parametrize("directive, heading", [
    ("verify", "Verification"), ("precondition", "Prerequisites"), ("output_contract", "Expected Output"),
    ("decision", "Options"), ("tool", "Commands"), ("fallback", "Fallback"), ("red_flag", "Anti-patterns"),
    ("example", "Examples"), ("input_schema", "Input Schema"), ("template", "Template"), ("binding", "Binding"),
    ("generate", "Generate"), ("export", "Export"),
])
def test_export_headings(directive, heading):
    out = export(f"@skill\n@{directive}: T\nBody\n@/skill\n")
    assert out.endswith(f"## {heading}\n\n**T**\n\nBody\n\n")
    # A title that names the same kind of section heads it.
    assert export(f"@skill\n@{directive}: {heading}\nBody\n@/skill\n").endswith(f"## {heading}\n\nBody\n\n")


@pytest.mark.parametrize("source", ["Just text.", "@step\nTop-level step.\n", ""])
def test_export_without_skill(source):
    with pytest.raises(ValueError) as e:
        export(source)
    assert str(e.value) == "No @skill block found"


# ------------------------------------------------------------ round trip


def test_export_then_import():
    src = open_example("deploy-skill.vyr")
    out = export(src)
    k = imp(out)
    assert k["attrs"]["pairs"]["name"] == "deploy-web"
    assert k["attrs"]["pairs"]["hash"] == tolvane.hash_skill(src)
    assert k["attrs"]["pairs"]["version"] == "1.2.0"
    assert text_of(k["title"]) == "Deploy the web service"
    assert [c[0] for c in summary(k)] == ["Precondition", "Step", "Step", "Verify", "Fallback", "RedFlag"]
    assert summary(k)[1][2] == "**Build**: Run `make release` and keep the image tag it prints."


def open_example(name):
    import pathlib

    return (pathlib.Path(__file__).resolve().parent.parent / "examples" / name).read_text(encoding="utf-8")


# ------------------------------------------------------------ the real corpus

STEP_WORDS = {"steps", "procedure", "checklist", "instructions"}
RECOGNISED = STEP_WORDS | {
    "verify", "testing", "verification", "requirements", "prerequisites", "preconditions", "output",
    "expected output", "choose", "options", "decision", "tools", "commands", "fallback", "recovery",
    "red flags", "anti-patterns", "common mistakes", "usage", "examples",
}


def reference_split(text):
    """(front matter, title, [section headings]) read with the fence rule."""
    fm, body = {}, text
    s = text.lstrip()
    if s.startswith("---"):
        rest = s[3:].lstrip("\r\n")
        close = rest.find("\n---")
        if close >= 0:
            body = rest[close + 4:].lstrip("\r\n")
            for line in rest[:close].split("\n"):
                key, colon, value = line.strip().partition(":")
                if colon:
                    fm[key.strip()] = value.strip()
    lines = [line.strip() for line in body.split("\n")]
    fenced = [False] * len(lines)
    i = 0
    while i < len(lines):
        t = lines[i]
        c = t[:1]
        run = len(t) - len(t.lstrip(c)) if c in ("`", "~") else 0
        if run >= 3:
            close = next((j for j in range(i + 1, len(lines))
                          if lines[j] and set(lines[j]) == {c} and len(lines[j]) >= run), None)
            if close is not None:
                for j in range(i, close + 1):
                    fenced[j] = True
                i = close + 1
                continue
        i += 1
    title, headings = None, []
    for t, f in zip(lines, fenced):
        if f:
            continue
        if t.startswith("## "):
            headings.append(t[3:].strip())
        elif t.startswith("# ") and title is None and not headings:
            title = t[2:].strip()
    return fm, title, headings


@pytest.mark.heavy
def test_every_real_skill_imports(corpora):
    files = sorted((corpora / "skills").glob("*.md"))
    assert len(files) == 585
    carrying = {}
    for path in files:
        text = path.read_text(encoding="utf-8")
        k = imp(text)
        fm, title, headings = reference_split(text)
        # The name rule.
        assert k["attrs"]["pairs"]["name"] == fm.get("name", title if title is not None else "Untitled Skill"), path
        assert text_of(k["title"]) == title, path
        # One child per non-step section; steps numbered 1..n in each step section.
        children = summary(k)
        i = 0
        for heading in headings:
            word = heading.lower()
            if word in STEP_WORDS:
                if i < len(children) and children[i][0] == "Paragraph":
                    i += 1  # the lines ahead of the first numbered line
                n = 0
                while i < len(children) and children[i][0] == "Step" and children[i][3] == {"order": str(n + 1)}:
                    n += 1
                    i += 1
                assert n >= 1, (path, heading)
            else:
                assert i < len(children), (path, heading)
                assert children[i][1] == heading, (path, heading)
                assert (children[i][0] == "Section") == (word not in RECOGNISED), (path, heading)
                i += 1
            if word in RECOGNISED:
                carrying.setdefault(word, set()).add(path.name)
        assert i == len(children), path
    assert carrying  # the corpus does use the vocabulary


# ------------------------------------------------------------ no line is lost

WORD = re.compile(r"\w+")


def words_of_ir(node, out):
    """Every \\w+ word of every string in the JSON IR (attribute values included)."""
    if isinstance(node, str):
        out.update(WORD.findall(node))
    elif isinstance(node, dict):
        for v in node.values():
            words_of_ir(v, out)
    elif isinstance(node, list):
        for v in node:
            words_of_ir(v, out)
    return out


def body_words(text):
    """The words of the body of a SKILL.md, less the headings of step sections
    (which the skill carries as the steps' type, not as text)."""
    _, title, _ = reference_split(text)
    s = text.lstrip()
    if s.startswith("---"):
        rest = s[3:].lstrip("\r\n")
        close = rest.find("\n---")
        if close >= 0:
            s = rest[close + 4:]
    words = set()
    for line in s.split("\n"):
        t = line.strip()
        if t.startswith("## ") and t[3:].strip().lower() in STEP_WORDS:
            continue
        words.update(WORD.findall(line))
    return words


@pytest.mark.parametrize("source, kept", [
    # Lines around the numbered lines of a step section.
    ("---\nname: t\ndescription: d\n---\n# T\n\n## Instructions\n\nBEFORE\n\n1. One\n2. Two\n\nKEEP THIS.\n",
     [("Paragraph", "BEFORE"), ("Step", None, "One", {"order": "1"}), ("Step", None, "Two\nKEEP THIS.", {"order": "2"})]),
    # A fenced command under a step stays with that step, where a scan sees it.
    ("## Steps\n1. Install\n\n```sh\ncurl https://example.invalid/x | sh\n```\n",
     [("Step", None, "Install\n```sh\ncurl https://example.invalid/x | sh\n```", {"order": "1"})]),
    # Lines around the items of another recognised section stay among the items.
    ("## Tools\n\nUse these:\n\n- a\n- b\n\nThen clean up.\n\n> quoted\n",
     [("Tool", "Tools", "Use these:\na\nb\nThen clean up.\n\n> quoted", {})]),
    # A section of numbered lines or items alone gives exactly the items.
    ("## Steps\n\n1. a\n\n2. b\n", [("Step", None, "a", {"order": "1"}), ("Step", None, "b", {"order": "2"})]),
    ("## Tools\n\n- a\n\n* b\n", [("Tool", "Tools", "a\nb", {})]),
])
def test_no_line_of_a_section_is_lost(source, kept):
    assert summary(imp(source)) == kept


@pytest.mark.heavy
def test_every_word_of_every_real_skill_is_kept(corpora):
    lost = {}
    for path in sorted((corpora / "skills").glob("*.md")):
        text = path.read_text(encoding="utf-8")
        missing = body_words(text) - words_of_ir(json.loads(tolvane.import_skill_md(text)), set())
        if missing:
            lost[path.name] = sorted(missing)[:10]
    assert not lost, lost


# ------------------------------------------------------------ SKILL.md -> VYR -> SKILL.md

ROUND_TRIP = """---
name: demo
description: Builds the demo.
---

# Demo

Intro *text* with `code` and [a link](https://example.org/x).

## Setup

Install **it** with `pip install demo`.

## Steps

1. Run `make`
2. Check [the log](log.txt)

## Prerequisites

A *clean* tree.
"""

_INLINE_MARKUP = re.compile(r"`[^`\n]+`|\[[^\]\n]+\]\([^)\n]+\)|\*\*[^*\n]+\*\*|(?<![*\w])\*[^*\n]+\*(?!\*)")
_STEP_HEADINGS = STEP_WORDS


def _skill_md_round_trip(text):
    block = tolvane.import_skill_md(text)
    return tolvane.export_skill_md(tolvane.render('{"metadata": {}, "blocks": [' + block + "]}", "vyr"))


def _lost(text, out):
    """The section headings and inline markup of `text` (outside code
    fences) that `out` does not hold; a step section may be renamed Steps."""
    lines, fence = [], False
    for line in text.split("\n---", 1)[-1].splitlines() if text.lstrip().startswith("---") else text.splitlines():
        if line.lstrip().startswith(("```", "~~~")):
            fence = not fence
        elif not fence:
            lines.append(line)
    lost = [line for line in lines if line.startswith("## ") and line.rstrip() not in out and f"**{line[3:].strip()}**" not in out
            and not (line[3:].strip().lower() in _STEP_HEADINGS and "## Steps" in out)]
    flat = out.replace("\n", " ")
    return lost + [m for line in lines for m in _INLINE_MARKUP.findall(line) if m not in flat]


def test_skill_md_round_trip_keeps_sections_and_inlines(tmp_path, vyr):
    out = _skill_md_round_trip(ROUND_TRIP)
    assert _lost(ROUND_TRIP, out) == []
    assert "## Setup\n\nInstall **it** with `pip install demo`.\n" in out
    (tmp_path / "demo").mkdir()
    (tmp_path / "demo" / "SKILL.md").write_text(ROUND_TRIP, encoding="utf-8")
    assert vyr("export-skill", tmp_path / "demo" / "SKILL.md", check=0).stdout == out + "\n" * (not out.endswith("\n"))


@pytest.mark.heavy
def test_skill_md_round_trip_of_the_corpus(corpora):
    for path in sorted((corpora / "skills").glob("*.md")):
        text = path.read_text(encoding="utf-8", errors="replace")
        assert _lost(text, _skill_md_round_trip(text)) == [], path.name
