"""The documentation under docs/ says what the code does: every example of
the language reference parses to what its note says, and the reference
shows every directive and inline marker."""

import json
import re

import pytest
import tolvane

from conftest import ROOT
from vyr_cli.suggest import DIRECTIVES

DOCS = ROOT / "docs"

# A fenced example (three or more backticks, info string "vyr") and the
# "<!-- expect: ... -->" note right below it.
_EXAMPLE = re.compile(r"^(`{3,})vyr\n(.*?)^\1\n<!-- expect: (.*?) -->", re.M | re.S)


def syntax_examples():
    text = (DOCS / "syntax.md").read_text(encoding="utf-8")
    found = []
    for m in _EXAMPLE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        found.append(pytest.param(m.group(2), m.group(3).split(" | "), id=f"syntax.md:{line}"))
    return found


def facts(value, out=None):
    """Every (key, scalar) pair anywhere in a JSON value, scalars as JSON
    writes them except strings, plus ("metadata.KEY", value) for the
    document's metadata."""
    if out is None:
        out = set()
        for key, v in value.get("metadata", {}).items():
            out.add((f"metadata.{key}", v))
    if isinstance(value, dict):
        for key, v in value.items():
            if isinstance(v, (dict, list)):
                facts(v, out)
            else:
                out.add((key, v if isinstance(v, str) else json.dumps(v)))
    elif isinstance(value, list):
        for v in value:
            facts(v, out)
    return out


def holds(token, known):
    key, eq, value = token.partition("=")
    if not eq:
        key, value = "type", token
    return (key, value) in known


@pytest.mark.parametrize("source, expected", syntax_examples())
def test_syntax_example(source, expected):
    if expected == ["error"]:
        with pytest.raises(ValueError, match=r"^Parse error: .*migrate-syntax"):
            tolvane.parse(source)
        return
    known = facts(json.loads(tolvane.parse(source)))
    for token in expected:
        if token.startswith("!"):
            assert not holds(token[1:], known), token
        else:
            assert holds(token, known), (token, sorted(known))


def test_syntax_reference_shows_every_construct():
    examples = "\n".join(p.values[0] for p in syntax_examples())
    assert len(syntax_examples()) >= 25
    for name in DIRECTIVES:
        assert re.search(rf"^\s*@{name}\b", examples, re.M), f"no example of @{name}"
    for closer in ("@/skill", "@/scenario", "@/artifact_skill"):
        assert closer in examples
    for marker in ("**", "*", "`", "](", "![", "@ref[", "~", "\\", "> ", "- ", "1. ", "---", "#title:"):
        assert marker in examples, f"no example with {marker!r}"


def test_readme_links_the_docs():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    for page in ("docs/syntax.md", "docs/lml.md", "docs/json-ir.schema.json"):
        assert f"]({page})" in readme, page
        assert (ROOT / page).is_file(), page


def lml_examples():
    text = (DOCS / "lml.md").read_text(encoding="utf-8")
    source = re.search(r"^```vyr\n(.*?)^```$", text, re.M | re.S).group(1)
    shown = re.findall(r"^```(lml[a-z-]*)\n(.*?)\n^```$", text, re.M | re.S)
    return source, shown


def test_lml_page_shows_each_variant_as_written():
    source, shown = lml_examples()
    assert [fmt for fmt, _ in shown] == ["lml", "lml-conservative", "lml-moderate", "lml-compact", "lml-aggressive"]
    for fmt, output in shown:
        assert tolvane.compile(source, fmt).rstrip("\n") == output, fmt
