"""The line grammar: metadata header, thematic breaks, fences, quotes, lists,
paragraphs, spans, and the legacy check."""

import json

import pytest
import tolvane

from irtools import blocks, doc, shape

LEGACY = (
    "Parse error: [ParseError { message: \"legacy v1 syntax (@end) is no longer supported; "
    "run 'vyr migrate-syntax <path>' to convert to v2\", span: Span { start: 0, end: 0 } }]"
)


@pytest.mark.parametrize(
    "source",
    ["@end", "text\n@end\n", "```\n@end\n```", "  @end\r", "@skill\n@step\nx\n \t@end  \n"],
)
def test_legacy_end_line_is_rejected_everywhere(source):
    with pytest.raises(ValueError) as e:
        tolvane.parse(source)
    assert str(e.value) == LEGACY


@pytest.mark.parametrize("source", ["@end foo", "@END", "x @end", "@ending"])
def test_lines_that_only_mention_end_parse(source):
    tolvane.parse(source)


@pytest.mark.parametrize(
    "source, metadata, shapes",
    [
        ("#title: A\nText.", {"title": "A"}, [("Paragraph", ["Text."])]),
        ("# Title\n", {}, [("Paragraph", ["# Title"])]),
        ("#a: 1\n#b:2\n#a: 3\n\nx", {"a": "3", "b": "2"}, [("Paragraph", ["x"])]),
        ("#ключ_1: значение \n", {"ключ_1": "значение"}, []),
        ("#bad key: v\n", {}, [("Paragraph", ["#bad key: v"])]),
        ("#: v\n", {}, [("Paragraph", ["#: v"])]),
        ("#k:\n", {"k": ""}, []),
        ("", {}, []),
        ("\n\n  \n", {}, []),
    ],
)
def test_metadata_header(source, metadata, shapes):
    d = doc(source)
    assert d["metadata"] == metadata
    assert [shape(b) for b in d["blocks"]] == shapes


@pytest.mark.parametrize(
    "source, shapes",
    [
        # A metadata line after the header ends a paragraph and starts its own.
        ("Text.\n#key: value\nmore", [("Paragraph", ["Text."]), ("Paragraph", ["#key: value more"])]),
        ("x\n\n#TODO: fix this\n#b: 2", [("Paragraph", ["x"]), ("Paragraph", ["#TODO: fix this"]), ("Paragraph", ["#b: 2"])]),
        ("@code\nprint(1)\n# note: x\n", [("CodeBlock", None, "print(1)"), ("Paragraph", ["# note: x"])]),
    ],
)
def test_metadata_lines_after_the_header_are_kept(source, shapes):
    assert [shape(b) for b in blocks(source)] == shapes


@pytest.mark.parametrize(
    "source, shapes",
    [
        ("one\ntwo", [("Paragraph", ["one two"])]),
        ("one\n  two", [("Paragraph", ["one   two"])]),
        ("a\r\nb\r\n", [("Paragraph", ["a\r b\r"])]),
        ("---", [("ThematicBreak",)]),
        ("  ---  ", [("ThematicBreak",)]),
        ("--", [("Paragraph", ["--"])]),
        ("text\n  ---", [("Paragraph", ["text   ---"])]),
        ("text\n---", [("Paragraph", ["text"]), ("ThematicBreak",)]),
        ("text\n  +++", [("Paragraph", ["text   +++"])]),
        ("text\n  ```", [("Paragraph", ["text   ", ("code", ""), "`"])]),
        ("text\n> q", [("Paragraph", ["text"]), ("BlockQuote", [("Paragraph", ["q"])])]),
        ("text\n@callout\nc", [("Paragraph", ["text"]), ("Callout",)]),
        ("text\n- a", [("Paragraph", ["text"]), ("List", False, [(["a"], [])])]),
        ("text\n1. a", [("Paragraph", ["text"]), ("List", True, [(["a"], [])])]),
        ("1.one\na. b", [("Paragraph", ["1.one a. b"])]),
        ("10. ten", [("List", True, [(["ten"], [])])]),
        ("1. one\n2. two\n\n3. three", [("List", True, [(["one"], []), (["two"], [])]), ("List", True, [(["three"], [])])]),
        ("  7.  seven  ", [("List", True, [(["seven"], [])])]),
        ("- a\n  - b\n- c", [("List", False, [(["a"], [("List", False, [(["b"], [])])]), (["c"], [])])]),
        ("-\n- x", [("List", False, [([], []), (["x"], [])])]),
        ("-\n  cont", [("List", False, [([], [])]), ("Paragraph", ["  cont"])]),
        ("- a\n  one\n  two", [("List", False, [(["a"], [("Paragraph", ["one two"])])])]),
        ("- a\n\n  late", [("List", False, [(["a"], [])]), ("Paragraph", ["  late"])]),
        ("-a", [("Paragraph", ["-a"])]),
        ("> a\n>\n> b", [("BlockQuote", [("Paragraph", ["a"]), ("Paragraph", ["b"])])]),
        ("> > deep", [("BlockQuote", [("BlockQuote", [("Paragraph", ["deep"])])])]),
        (">> x", [("Paragraph", [">> x"])]),
        # A ">" line that is not a quote line starts a paragraph, which goes on as any paragraph.
        (">note\nmore\n\nnext", [("Paragraph", [">note more"]), ("Paragraph", ["next"])]),
        (">note\n>also", [("Paragraph", [">note"]), ("Paragraph", [">also"])]),
        ("> #k: v\n> text", [("BlockQuote", [("Paragraph", ["#k: v text"])])]),
    ],
)
def test_block_grammar(source, shapes):
    assert [shape(b) for b in blocks(source)] == shapes


@pytest.mark.parametrize(
    "source, shapes",
    [
        ("```python\nx = 1\n```", [("CodeBlock", "python", "x = 1")]),
        ("````\ncode\n````", [("CodeBlock", None, "code")]),
        ("```\n```js\n```", [("CodeBlock", None, "```js")]),
        ("  ```  sh  \n  indented\r\n   ``````  \nafter", [("CodeBlock", "sh", "  indented\r"), ("Paragraph", ["after"])]),
        ("```python\nopen\n\n# not: meta\n@skill", [("CodeBlock", "python", "open\n\n# not: meta\n@skill")]),
        ("```", [("CodeBlock", None, "")]),
    ],
)
def test_fences(source, shapes):
    assert [shape(b) for b in blocks(source)] == shapes


def spans(source):
    return [(b["span"]["start"], b["span"]["end"]) for b in blocks(source)]


@pytest.mark.parametrize(
    "source, expected",
    [
        ("#title: Demo\n\nHello *world*.\n", [(14, 28)]),
        ("---\n", [(0, 3)]),
        ("```\nx\n```\n\ny", [(0, 9), (11, 12)]),
        ("```\n", [(0, 3)]),
        ("> a\n> b\nc", [(0, 7), (8, 9)]),
        ("- a\n  b\n-\n", [(0, 9)]),
        ("- a\n-", [(0, 5)]),
        ("1. a\n2. b\n", [(0, 9)]),
        ("one\ntwo\n\nthree", [(0, 7), (9, 14)]),
        ("é\nx", [(0, 4)]),
    ],
)
def test_spans_are_byte_offsets(source, expected):
    assert spans(source) == expected


def test_nested_spans_count_from_the_nested_text():
    quote = blocks("> a\n>\n> b")[0]
    assert [(b["span"]["start"], b["span"]["end"]) for b in quote["kind"]["content"]] == [(0, 1), (3, 4)]
    item = blocks("xx\n\n- a\n  p1\n  p2\n\n")[1]["kind"]["items"][0]
    assert [(b["span"]["start"], b["span"]["end"]) for b in item["children"]] == [(0, 5)]


def test_empty_source_and_json_layout():
    assert tolvane.parse("") == '{\n  "metadata": {},\n  "blocks": []\n}'


def test_every_line_is_read_or_skipped_never_lost():
    # Each visible word of this source must appear in the output.
    src = "#title: t\n\nintro\n#x: 1\n> q\n>odd\n- i\n  c\n1. o\n@widget w\nbody\n```\ncode\n"
    out = tolvane.parse(src)
    for word in ["intro", "#x: 1", "q", ">odd", "i", "c", "o", "@widget w", "body", "code"]:
        assert json.dumps(word)[1:-1] in out, word
