"""docs/json-ir.schema.json agrees with the JSON IR reader and writer: all
that the module writes validates, and hand-built documents are accepted or
refused by the schema exactly as `render` accepts or refuses them."""

import copy
import json

import pytest
import tolvane

from conftest import EXAMPLES, GOLDEN, ROOT

jsonschema = pytest.importorskip("jsonschema", reason="jsonschema is not installed (pip install '.[test]')")

SCHEMA = json.loads((ROOT / "docs" / "json-ir.schema.json").read_text(encoding="utf-8"))
DOCUMENT = jsonschema.Draft202012Validator(SCHEMA)
BLOCK = jsonschema.Draft202012Validator({**SCHEMA, "$ref": "#/$defs/Block"})


def test_schema_is_valid_draft_2020_12():
    jsonschema.Draft202012Validator.check_schema(SCHEMA)


def written_documents():
    """pytest params (JSON IR text, id=name) of documents the module writes."""
    for path in sorted(GOLDEN.rglob("*.json")):
        text = path.read_text(encoding="utf-8")
        if '"blocks"' in text[:200]:
            yield pytest.param(text, id=path.relative_to(ROOT).as_posix())
    for path in sorted([*EXAMPLES.glob("*.vyr"), *GOLDEN.rglob("*.vyr")]):
        source = path.read_text(encoding="utf-8")
        yield pytest.param(tolvane.parse(source), id=f"parse {path.name}")
        yield pytest.param(tolvane.infer(source, 0.0), id=f"infer {path.name}")
    yield pytest.param(tolvane.import_markdown(
        "# T\n\n*a* **b** `c` [d](e) ![f](g)\n\n> q\n\n- x\n  1. y\n\n| h |\n|---|\n| c |\n\n---\n\n```py\nx\n```\n"
        "line  \nbreak\n"), id="import_markdown")
    page = ("<html><body><nav>n</nav><main><h1>T</h1><p>a<br>b <em>e</em> <a href=u>l</a> <img src=i alt=a>"
            "</p><figure><img src=f.png width=9><figcaption>c</figcaption></figure><video src=v.mp4 poster=p>"
            "</video><audio src=a.ogg></audio><table><tr><th>h</th></tr><tr><td>c</td></tr></table>"
            "<aside class='vyr-callout vyr-warning'>w</aside><pre><code>x</code></pre></main></body></html>")
    yield pytest.param(tolvane.import_html(page), id="import_html")
    yield pytest.param(tolvane.clean_html(page), id="clean_html")


@pytest.mark.parametrize("text", list(written_documents()))
def test_written_documents_validate(text):
    DOCUMENT.validate(json.loads(text))


def test_skill_block_validates():
    skill_md = "---\nname: deploy\ndescription: Deploy it\n---\n\n# Deploy\n\n## Steps\n\n1. Build\n2. Ship\n"
    BLOCK.validate(json.loads(tolvane.import_skill_md(skill_md)))
    for path in sorted(GOLDEN.rglob("*.json")):
        value = json.loads(path.read_text(encoding="utf-8"))
        if "kind" in value:
            BLOCK.validate(value)


def smallest(paths, n):
    """The `n` smallest files: the validator is slow on large documents."""
    return sorted(paths, key=lambda p: (p.stat().st_size, p))[:n]


@pytest.mark.heavy
def test_corpus_imports_validate(corpora):
    for path in smallest((corpora / "markdown" / "docs").glob("*.md"), 2):
        DOCUMENT.validate(json.loads(tolvane.import_markdown(path.read_text(encoding="utf-8"))))
    for path in smallest((corpora / "html").glob("*/source.html"), 4):
        DOCUMENT.validate(json.loads(tolvane.clean_html(path.read_text(encoding="utf-8", errors="replace"))))
    for path in sorted((corpora / "skills").glob("*.md"))[::40]:
        BLOCK.validate(json.loads(tolvane.import_skill_md(path.read_text(encoding="utf-8"))))


# A document with one block of every kind, to change one thing at a time.
BASE = json.loads(tolvane.parse(
    "#title: T\n\n@section[s]: S\nText *e* `c` [l](u) ![a](i) @ref[s] ~f~.\n\n@claim: C\nc\n\n"
    "@callout[type=tip]\nt\n\n@table: T\n| h |\n|---|\n| c |\n\n@figure[src=f.png, width=1]: F\n\n"
    "```py\nx\n```\n\n> q\n\n- i\n\n---\n\n@skill: S\n@step\ns\n@/skill\n"))
KINDS = [b["kind"]["type"] for b in BASE["blocks"]]


def _set(path_fn, key, value):
    def change(doc):
        path_fn(doc)[key] = value
    return change


def _drop(path_fn, key):
    def change(doc):
        del path_fn(doc)[key]
    return change


def kind_of(name):
    return lambda doc: next(b for b in doc["blocks"] if b["kind"]["type"] == name)["kind"]


def first_block(doc):
    return doc["blocks"][0]


REFUSED = [
    ("no metadata", _drop(lambda d: d, "metadata")),
    ("blocks not an array", _set(lambda d: d, "blocks", {})),
    ("metadata value a number", _set(lambda d: d["metadata"], "title", 1)),
    ("block without span", _drop(first_block, "span")),
    ("span as an array", _set(first_block, "span", [0, 5])),
    ("negative span start", _set(lambda d: d["blocks"][0]["span"], "start", -1)),
    ("unknown block type", _set(lambda d: d["blocks"][0]["kind"], "type", "Heading")),
    ("kind without type", _drop(lambda d: d["blocks"][0]["kind"], "type")),
    ("section title null", _set(kind_of("Section"), "title", None)),
    ("attrs without pairs", _drop(lambda d: kind_of("Section")(d)["attrs"], "pairs")),
    ("id a number", _set(lambda d: kind_of("Section")(d)["attrs"], "id", 7)),
    ("unknown callout type", _set(kind_of("Callout"), "callout_type", "Danger")),
    ("unknown semantic type", _set(kind_of("SemanticBlock"), "block_type", "claim")),
    ("unknown skill type", _set(kind_of("SkillBlock"), "skill_type", "Stepp")),
    ("skill without children", _drop(kind_of("SkillBlock"), "children")),
    ("table row not an array of runs", _set(kind_of("Table"), "rows", [["c"]])),
    ("width above 32 bits", _set(lambda d: kind_of("Figure")(d)["meta"], "width", 4294967296)),
    ("width a fraction", _set(lambda d: kind_of("Figure")(d)["meta"], "width", 1.5)),
    ("figure without meta", _drop(kind_of("Figure"), "meta")),
    ("code without code", _drop(kind_of("CodeBlock"), "code")),
    ("ordered a string", _set(kind_of("List"), "ordered", "yes")),
    ("unknown inline type", _set(lambda d: kind_of("Paragraph")(d)["content"][0], "type", "Bold")),
    ("text without text", _drop(lambda d: kind_of("Paragraph")(d)["content"][0], "text")),
    ("inline a string", _set(kind_of("Paragraph"), "content", ["plain"])),
]

ACCEPTED = [
    ("members the reader does not know", _set(lambda d: d, "extra", {"any": [1]})),
    ("type member last", lambda d: d["blocks"].__setitem__(0, {"span": {"end": 1, "start": 0},
                                                                 "kind": {"content": [], "type": "Paragraph"}})),
    ("semantic title missing", _drop(kind_of("SemanticBlock"), "title")),
    ("code lang null", _set(kind_of("CodeBlock"), "lang", None)),
    ("empty media meta", _set(kind_of("Figure"), "meta", {})),
    ("duration null", _set(lambda d: kind_of("Figure")(d)["meta"], "duration", None)),
    ("rows of any length", _set(kind_of("Table"), "rows", [[], [[], [], []]])),
]


def _paragraph_first(doc):
    doc["blocks"].insert(0, {"kind": {"type": "Paragraph", "content": [{"type": "Text", "text": "x"}]},
                             "span": {"start": 0, "end": 1}})
    return doc


@pytest.mark.parametrize("name, change", REFUSED, ids=[n for n, _ in REFUSED])
def test_schema_and_render_refuse(name, change):
    doc = _paragraph_first(copy.deepcopy(BASE))
    change(doc)
    assert not DOCUMENT.is_valid(doc)
    with pytest.raises(ValueError, match="^Invalid JSON IR: "):
        tolvane.render(json.dumps(doc), "json")


@pytest.mark.parametrize("name, change", ACCEPTED, ids=[n for n, _ in ACCEPTED])
def test_schema_and_render_accept(name, change):
    doc = _paragraph_first(copy.deepcopy(BASE))
    change(doc)
    DOCUMENT.validate(doc)
    tolvane.render(json.dumps(doc), "json")


def test_base_document_has_every_block_kind():
    assert set(KINDS) >= {"Section", "SemanticBlock", "Callout", "Table", "Figure", "CodeBlock", "BlockQuote",
                          "List", "ThematicBreak", "SkillBlock"}
