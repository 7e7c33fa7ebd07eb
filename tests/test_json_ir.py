"""JSON IR: the writer's exact layout and number and string forms, and the
reader's acceptance rules and messages."""

import json
import textwrap

import pytest
import tolvane

from conftest import GOLDEN

JSON_DIR = GOLDEN / "json_ir"


@pytest.mark.parametrize("name", ["demo", "empty"])
def test_golden_documents(name):
    source = (JSON_DIR / f"{name}.vyr").read_text(encoding="utf-8")
    expected = (JSON_DIR / f"{name}.json").read_text(encoding="utf-8")
    assert tolvane.parse(source) == expected
    assert tolvane.compile(source, "json") == expected


def test_golden_block_layout():
    source = (JSON_DIR / "callout.vyr").read_text(encoding="utf-8")
    block = (JSON_DIR / "callout-block.json").read_text(encoding="utf-8")
    out = tolvane.parse(source)
    # The block appears in the document's "blocks" array, indented two levels.
    assert textwrap.indent(block, "    ") in out


DOC = '{{"metadata":{{}},"blocks":[{{"kind":{kind},"span":{{"start":0,"end":0}}}}]}}'


def figure_with(meta):
    kind = json.dumps({"type": "Figure", "attrs": {"id": None, "pairs": {}}, "caption": None, "src": "", "meta": meta})
    return DOC.format(kind=kind)


@pytest.mark.parametrize(
    "duration, written",
    [
        (3, "3.0"),
        (3.0, "3.0"),
        (-0.0, "-0.0"),
        (0.0, "0.0"),
        (2.5, "2.5"),
        (1e16, "1e+16"),
        (1.5e16, "1.5e+16"),
        (9999999999999998.0, "9999999999999998.0"),
        (2.5e-7, "2.5e-7"),
        (0.00001, "0.00001"),
        (0.000009, "9e-6"),
        (123.456, "123.456"),
        (0.1 + 0.2, "0.30000000000000004"),
        (1e300, "1e+300"),
        (5e-324, "5e-324"),
    ],
)
def test_duration_number_forms(duration, written):
    out = tolvane.render(figure_with({"duration": duration}), "json")
    assert f'"duration": {written}\n' in out
    assert json.loads(out)["blocks"][0]["kind"]["meta"]["duration"] == duration


def test_media_meta_written_only_when_present_in_field_order():
    meta = {"poster": "p", "mime": "m", "duration": 1, "height": 2, "width": 3, "alt": "a"}
    out = tolvane.render(figure_with(meta), "json")
    keys = list(json.loads(out)["blocks"][0]["kind"]["meta"])
    assert keys == ["alt", "width", "height", "duration", "mime", "poster"]
    assert '"meta": {}' in tolvane.render(figure_with({}), "json")
    assert '"caption": null' in tolvane.render(figure_with({}), "json")


def test_non_finite_duration_written_as_null_and_read_back_absent():
    out = tolvane.parse("@audio[duration=NaN]")
    assert '"duration": null' in out
    again = tolvane.render(out, "json")
    assert '"meta": {}' in again


@pytest.mark.parametrize(
    "text, escaped",
    [
        ('say "hi"', '"say \\"hi\\""'),
        ("back\\slash", '"back\\\\slash"'),
        ("\b\t\f\r", '"\\b\\t\\f\\r"'),
        ("\x01\x1f", '"\\u0001\\u001f"'),
        ("\x7f/é€😀", '"\x7f/é€😀"'),
    ],
)
def test_string_escapes(text, escaped):
    out = tolvane.parse(f"@code\n{text}")
    assert f'"code": {escaped}' in out


def test_line_feed_escape():
    assert '"code": "a\\nb"' in tolvane.parse("@code\na\nb")


def test_round_trip_of_a_rich_document(tmp_path):
    from conftest import EXAMPLES

    for path in sorted(EXAMPLES.glob("*.vyr")):
        ir = tolvane.parse(path.read_text(encoding="utf-8"))
        assert tolvane.render(ir, "json") == ir, path


NO_ATTRS = {"id": None, "pairs": {}}


@pytest.mark.parametrize(
    "text,metadata,kind",
    [
        ('{"metadata":{},"blocks":[],"extra":1}', {}, None),
        ('{"blocks":[],"metadata":{"z":"1","a":"2"}}', {"a": "2", "z": "1"}, None),
        (' \n\t{"metadata":{},"blocks":[]}\r\n ', {}, None),
        (DOC.format(kind='{"content":[],"type":"Paragraph","unknown":{"deep":[1,2,{}]}}'), {},
         {"type": "Paragraph", "content": []}),
        (DOC.format(kind='{"type":"SemanticBlock","block_type":"Claim","attrs":{"pairs":{}},"content":[]}'), {},
         {"type": "SemanticBlock", "block_type": "Claim", "attrs": NO_ATTRS, "title": None, "content": []}),
        (DOC.format(kind='{"type":"CodeBlock","attrs":{"id":null,"pairs":{}},"code":""}'), {},
         {"type": "CodeBlock", "lang": None, "attrs": NO_ATTRS, "code": ""}),
        (DOC.format(kind='{"type":"ThematicBreak","extra":true}'), {}, {"type": "ThematicBreak"}),
        (DOC.format(kind='{"type":"Paragraph","content":[{"type":"SoftBreak","x":1},'
                         '{"type":"Text","text":"\\ud83d\\ude00\\u00e9\\/"}]}'), {},
         {"type": "Paragraph", "content": [{"type": "SoftBreak"}, {"type": "Text", "text": "\U0001F600\u00e9/"}]}),
    ],
)
def test_reader_accepts(text, metadata, kind):
    """Unknown members are skipped, absent optionals filled, escapes decoded;
    the result is what the writer gives back, and writing it again is stable."""
    out = tolvane.render(text, "json")
    got = json.loads(out)
    assert got["metadata"] == metadata
    assert [b["kind"] for b in got["blocks"]] == ([kind] if kind else [])
    assert tolvane.render(out, "json") == out


def test_reader_fills_absent_optionals_and_sorts_maps():
    out = json.loads(tolvane.render('{"blocks":[],"metadata":{"z":"1","a":"2","a":"3"}}', "json"))
    assert list(out["metadata"].items()) == [("a", "3"), ("z", "1")]
    sem = DOC.format(kind='{"type":"SemanticBlock","block_type":"Claim","attrs":{"pairs":{}},"content":[]}')
    kind = json.loads(tolvane.render(sem, "json"))["blocks"][0]["kind"]
    assert kind["title"] is None and kind["attrs"]["id"] is None


def kind_doc(kind):
    return DOC.format(kind=kind)


@pytest.mark.parametrize(
    "text, message",
    [
        ("{}", "missing field `metadata` at line 1 column 2"),
        ('{"blocks":[]}', "missing field `metadata` at line 1 column 13"),
        ('{"metadata":{}}', "missing field `blocks` at line 1 column 15"),
        ('{"metadata":{},"metadata":{},"blocks":[]}', "duplicate field `metadata` at line 1 column 25"),
        ("5", "invalid type: integer `5`, expected struct Document at line 1 column 1"),
        ("[]", "invalid type: sequence, expected struct Document at line 1 column 1"),
        ('"x"', 'invalid type: string "x", expected struct Document at line 1 column 3'),
        ('{"metadata":[],"blocks":[]}', "invalid type: sequence, expected a map at line 1 column 13"),
        ('{"metadata":{"a":1},"blocks":[]}', "invalid type: integer `1`, expected a string at line 1 column 18"),
        ('{"metadata":{},"blocks":{}}', "invalid type: map, expected a sequence at line 1 column 25"),
        (kind_doc('"Paragraph"'), 'invalid type: string "Paragraph", expected internally tagged enum BlockKind'),
        (kind_doc('{"content":[]}'), "missing field `type`"),
        (kind_doc('{"type":"Heading"}'), "unknown variant `Heading`, expected one of `Section`, `Paragraph`, "
         "`SemanticBlock`, `Callout`, `Table`, `Figure`, `Audio`, `Video`, `CodeBlock`, `BlockQuote`, `List`, "
         "`SkillBlock`, `ThematicBreak`"),
        (kind_doc('{"type":1}'), "invalid type: integer `1`, expected variant identifier"),
        (kind_doc('{"type":"Paragraph","type":"Paragraph","content":[]}'), "duplicate field `type`"),
        (kind_doc('{"type":"Paragraph"}'), "missing field `content`"),
        (kind_doc('{"type":"Paragraph","content":[5]}'), "invalid type: integer `5`, expected internally tagged enum Inline"),
        (kind_doc('{"type":"Paragraph","content":[{"type":"Bold"}]}'), "unknown variant `Bold`, expected one of `Text`, "
         "`Emphasis`, `Strong`, `InlineCode`, `Link`, `Image`, `Reference`, `Footnote`, `SoftBreak`, `HardBreak`"),
        (kind_doc('{"type":"Callout","callout_type":"Danger","attrs":{"pairs":{}},"content":[]}'),
         "unknown variant `Danger`, expected one of `Note`, `Warning`, `Info`, `Tip`"),
        (kind_doc('{"type":"Callout","callout_type":"Tip","attrs":{"id":null},"content":[]}'), "missing field `pairs`"),
        (kind_doc('{"type":"List","ordered":1,"items":[]}'), "invalid type: integer `1`, expected a boolean"),
        ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":{"start":-1,"end":0}}]}',
         "invalid value: integer `-1`, expected u64"),
        ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":[0,5]}]}',
         "invalid type: sequence, expected struct Span"),
        ('{"metadata":{},"blocks":[{"kind":{"type":"ThematicBreak"},"span":{"start":1.5,"end":0}}]}',
         "invalid type: floating point `1.5`, expected u64"),
        (figure_with({"width": 4294967296}), "invalid value: integer `4294967296`, expected u32"),
        (figure_with({"width": 1.0}), "invalid type: floating point `1.0`, expected u32"),
        (figure_with({"duration": "3"}), 'invalid type: string "3", expected f64'),
        ('{"metadata":{},"blocks":[]} x', "trailing characters at line 1 column 29"),
        ("", "EOF while parsing a value at line 1 column 0"),
        ('{"metadata":{},', "EOF while parsing an object"),
        ('{"metadata":{},}', "trailing comma at line 1 column 16"),
        ('{"metadata":[1,]}', "trailing comma"),
        ('{1:2}', "key must be a string at line 1 column 2"),
        ('{"a" 1}', "expected `:` at line 1 column 6"),
        ('{"a":1 "b":2}', "expected `,` or `}` at line 1 column 8"),
        ('{"a":[1 2]}', "expected `,` or `]`"),
        ('{"a":tru}', "expected ident"),
        ('{"a":01}', "expected `,` or `}`"),
        ('{"a":-}', "invalid number"),
        ('{"a":1e999}', "number out of range"),
        ('{"a":"\\x"}', "invalid escape"),
        ('{"a":"\\ud800"}', "lone leading surrogate in hex escape"),
        ('{"a":"\\udc00"}', "lone trailing surrogate in hex escape"),
        ('{"a":"\x01"}', "control character (\\u0000-\\u001F) found while parsing a string"),
        ('{"a":"open', "EOF while parsing a string"),
        ('{\n  "metadata": {},\n  "blocks": [\n    7\n  ]\n}', "invalid type: integer `7`, expected struct Block at line 4 column 5"),
    ],
)
def test_reader_errors(text, message):
    with pytest.raises(ValueError) as e:
        tolvane.render(text, "html")
    got = str(e.value)
    assert got.startswith("Invalid JSON IR: " + message), got
    assert " at line " in got and " column " in got


def nested_arrays(levels):
    """A document whose unknown member holds arrays nested so that the whole
    text has `levels` levels of arrays and objects."""
    inner = "[" * (levels - 1) + "]" * (levels - 1)
    return '{"metadata":{},"blocks":[],"x":' + inner + "}"


def test_recursion_limit_is_456_levels():
    tolvane.render(nested_arrays(456), "json")
    with pytest.raises(ValueError, match=r"^Invalid JSON IR: recursion limit exceeded at line 1 column"):
        tolvane.render(nested_arrays(457), "json")
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        tolvane.render("[" * 100000, "json")


def _quotes(levels):
    inner = {"kind": {"type": "Paragraph", "content": []}, "span": {"start": 0, "end": 0}}
    for _ in range(levels):
        inner = {"kind": {"type": "BlockQuote", "content": [inner]}, "span": {"start": 0, "end": 0}}
    return json.dumps({"metadata": {}, "blocks": [inner]})


def _emphasis(levels):
    inner = {"type": "Text", "text": "x"}
    for _ in range(levels):
        inner = {"type": "Emphasis", "content": [inner]}
    return json.dumps({"metadata": {}, "blocks": [
        {"kind": {"type": "Paragraph", "content": [inner]}, "span": {"start": 0, "end": 0}}]})


@pytest.mark.parametrize("build", [_quotes, _emphasis])
def test_no_deeper_tree_than_the_producers_build(build):
    # 64 containers (or inlines) and what they hold is what a producer builds.
    tolvane.render(build(64), "json")
    with pytest.raises(ValueError, match=r"^Invalid JSON IR: recursion limit exceeded at line 1 column \d+$"):
        tolvane.render(build(65), "json")


def test_format_is_checked_after_reading():
    with pytest.raises(ValueError, match="^Invalid JSON IR"):
        tolvane.render("{", "bogus")
    with pytest.raises(ValueError, match="^Unknown format: bogus$"):
        tolvane.render('{"metadata":{},"blocks":[]}', "bogus")


# The escaper searches sixteen bytes at a time and ends a string with one
# overlapping load of its last sixteen: a byte to escape is found at every
# offset of strings around those sizes, as is the end of a clean string.
@pytest.mark.parametrize("length", [15, 16, 17, 31, 32, 33, 47])
@pytest.mark.parametrize("special", ['"', "\\", "\t"])
def test_a_byte_to_escape_is_found_at_every_offset(length, special):
    for at in range(length):
        code = "x" * at + special + "y" * (length - at - 1)
        ir = json.loads(tolvane.parse("@code\n" + code + "\n@/code\n"))
        assert ir["blocks"][0]["kind"]["code"] == code
    clean = "z" * length
    assert json.loads(tolvane.parse("@code\n" + clean + "\n@/code\n"))["blocks"][0]["kind"]["code"] == clean
