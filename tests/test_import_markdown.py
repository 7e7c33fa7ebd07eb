"""import_markdown: the builder stack over the CommonMark events, the title
rule, lists, tables (and their column cap), images, code, raw HTML,
character references, hostile shapes and the CommonMark examples."""

import ctypes
import ctypes.util
import html.parser
import json
import re
import subprocess
import sys

import pytest
import tolvane

from conftest import ROOT
from irtools import inlines, nesting, shape, visible_text

CAP = 64


def doc(source):
    return json.loads(tolvane.import_markdown(source))


def blocks(source):
    return [shape(b) for b in doc(source)["blocks"]]


def kinds(source):
    return [b["kind"] for b in doc(source)["blocks"]]


def para(*run):
    return ("Paragraph", list(run))


# ---------------------------------------------------------------- document and title


def test_empty_source():
    assert doc("") == {"metadata": {"_vyr_import_mode": "generic", "_vyr_source_format": "markdown"}, "blocks": []}


@pytest.mark.parametrize(
    "source, title, expected",
    [
        ("# Guide\n\nIntro\n\n## Setup\n\nRun it", "Guide", [para("Intro"), ("Section", ["Setup"], []), para("Run it")]),
        ("Intro\n\n# Title", None, [para("Intro"), ("Section", ["Title"], [])]),
        ("# One\n# Two", "One", [("Section", ["Two"], [])]),
        ("> # Quoted\n\n# Top", None, [("BlockQuote", [("Section", ["Quoted"], [])]), ("Section", ["Top"], [])]),
        ("- # In a list", None, [("List", False, [([], [("Section", ["In a list"], [])])])]),
        ("## Two\n# One", None, [("Section", ["Two"], []), ("Section", ["One"], [])]),
        ("#\n# Real", None, [("Section", [], []), ("Section", ["Real"], [])]),
        ("# *Em* `c` ![alt](i.png)\n", "Em c alt", []),
        ("Title\n=====\n", "Title", []),
        ("---\ntitle: x\n---\n", None, [("ThematicBreak",), ("Section", ["title: x"], [])]),
    ],
)
def test_headings_and_the_title(source, title, expected):
    d = doc(source)
    assert d["metadata"].get("title") == title
    assert [shape(b) for b in d["blocks"]] == expected


def test_section_titles_keep_formatting():
    (s,) = kinds("x\n\n## A *b* [c](/u)")[1:]
    assert inlines(s["title"]) == ["A ", ("em", ["b"]), " ", ("link", ["c"], "/u")]
    assert s["attrs"] == {"id": None, "pairs": {}}


# ---------------------------------------------------------------- inlines


@pytest.mark.parametrize(
    "source, run",
    [
        ("Some *emphasised* text", ["Some ", ("em", ["emphasised"]), " text"]),
        ("**s** _e_ __u__", [("strong", ["s"]), " ", ("em", ["e"]), " ", ("strong", ["u"])]),
        ("`a  b` `` ` ``", [("code", "a  b"), " ", ("code", "`")]),
        ("a\nb  \nc\\\nd", ["a", ("soft",), "b", ("hard",), "c", ("hard",), "d"]),
        ('[t *x*](/u "title")', [("link", ["t ", ("em", ["x"])], "/u")]),
        ("<https://a.b/c> <me@x.org>", [("link", ["https://a.b/c"], "https://a.b/c"), " ", ("link", ["me@x.org"], "mailto:me@x.org")]),
        ('![Logo *big*](a.png "t")', [("img", "Logo big", "a.png")]),
        ("![a ![b](c) `d`](e)", [("img", "a b d", "e")]),
        ("[r]\n\n[r]: /ref", [("link", ["r"], "/ref")]),
        ("~~gone~~ [^1]", ["~~gone~~ [^1]"]),
        ("a <b>bold</b> c", ["a ", "bold", " c"]),
        ("\\*not\\* emphasis", ["*not", "* emphasis"]),
    ],
)
def test_inlines(source, run):
    (p,) = blocks(source)
    assert p[0] == "Paragraph"
    got = p[1]
    # Text events are kept as the parser splits them; compare joined text.
    assert _joined(got) == _joined(run)


def _joined(run):
    out = []
    for i in run:
        if isinstance(i, str) and out and isinstance(out[-1], str):
            out[-1] += i
        else:
            out.append(i if isinstance(i, str) else tuple(_joined(x) if isinstance(x, list) else x for x in i))
    return out


def test_consecutive_text_events_are_separate_text_inlines():
    (p,) = kinds("a &amp; b")
    assert [i["type"] for i in p["content"]] == ["Text", "Text", "Text"]


@pytest.mark.parametrize(
    "source, text",
    [
        ("&amp; &lt; &copy; &ngE; &Auml;", "& < \u00a9 \u2267\u0338 \u00c4"),
        ("&#35; &#x22; &#X1F600; &#0; &#xD800; &#1114112;", "# \" \U0001F600 \ufffd \ufffd \ufffd"),
        ("&bogus; &amp &#; &#xZ; &#12345678;", "&bogus; &amp &#; &#xZ; &#12345678;"),
        ("\\&amp; \\\\", "&amp; \\"),
        ("a\x00b", "a\ufffdb"),
    ],
)
def test_character_references_and_escapes(source, text):
    (p,) = kinds(source)
    assert "".join(i["text"] for i in p["content"]) == text


def test_references_in_destinations_and_info_strings():
    k = kinds('[x](/a&amp;b\\*c "&quot;")\n\n```py&lt;3 x\\*\ncode &amp;\n```\n')
    assert k[0]["content"][0]["url"] == "/a&b*c"
    # Autolinks keep their destination as written, references included.
    (p,) = kinds("<https://a.b/?x&amp;y> [https://a.b/?x&amp;y](https://a.b/?x&amp;y) <me&co@x.org>")
    assert inlines(p["content"]) == [
        ("link", ["https://a.b/?x&amp;y"], "https://a.b/?x&amp;y"),
        " ",
        ("link", ["https://a.b/?x", "&", "y"], "https://a.b/?x&y"),
        " ",
        ("link", ["me&co@x.org"], "mailto:me&co@x.org"),
    ]
    assert k[1]["lang"] == "py<3 x*"
    assert k[1]["code"] == "code &amp;\n"


# ---------------------------------------------------------------- blocks


def test_code_blocks():
    assert blocks("```python\nprint(1)\n```\n\n    indented\n\n```\nno info\n```\n\n~~~ a b \nx\n~~~") == [
        ("CodeBlock", "python", "print(1)\n"),
        ("CodeBlock", None, "indented\n"),
        ("CodeBlock", None, "no info\n"),
        ("CodeBlock", "a b", "x\n"),
    ]


def test_lists_tight_and_loose():
    assert blocks("1. a\n2. b\n\n- a\n\n- b\n\n7) x\n   - y\n") == [
        ("List", True, [(["a"], []), (["b"], [])]),
        ("List", False, [([], [para("a")]), ([], [para("b")])]),
        ("List", True, [(["x"], [("List", False, [(["y"], [])])])]),
    ]


def test_task_list_markers_stay_text():
    assert blocks("- [ ] task\n- [x] done") == [("List", False, [(["[ ] task"], []), (["[x] done"], [])])]


def test_quotes_rules_and_raw_html():
    assert blocks("> a\n>\n> > b\n\n***\n\n<div>\nraw\n</div>\n\nafter <!-- c --> x") == [
        ("BlockQuote", [para("a"), ("BlockQuote", [para("b")])]),
        ("ThematicBreak",),
        para("after ", " x"),
    ]


def test_tables():
    (t,) = kinds("A | B\n:-- | --:\n1 | 2 | 3\n4\n`|` | \\| x\n")
    assert t["type"] == "Table" and t["caption"] is None
    assert [inlines(c) for c in t["headers"]] == [["A"], ["B"]]
    rows = [[inlines(c) for c in r] for r in t["rows"]]
    assert rows[0] == [["1"], ["2"]]
    assert rows[1] == [["4"], []]
    assert _joined(rows[2][0]) == [("code", "|")]
    assert "".join(rows[2][1]) == "| x"


def test_a_header_only_table():
    (t,) = kinds("|a|\n|---|\n")
    assert len(t["headers"]) == 1 and t["rows"] == []


# ---------------------------------------------------------------- wide tables (mended)


def test_tables_hold_at_most_128_columns():
    k = 1000
    source = "|".join("h%d" % i for i in range(k)) + "\n" + "|".join("---" for _ in range(k)) + "\n"
    source += "a\n" * 2000 + "|".join("c%d" % i for i in range(k)) + "\n"
    (t,) = kinds(source)
    assert len(t["headers"]) == 128
    assert inlines(t["headers"][-1]) == ["h127"]
    assert len(t["rows"]) == 2001 and all(len(r) == 128 for r in t["rows"])
    assert inlines(t["rows"][-1][127]) == ["c127"]


def test_a_wide_delimiter_row_that_is_content_stays_whole():
    line = "|".join("---" for _ in range(300))
    assert blocks("```\nh|h\n" + line + "\n```\n") == [("CodeBlock", None, "h|h\n" + line + "\n")]
    (p,) = kinds("a\n\n    " + line)[1:]
    assert p["code"] == line + "\n"


def test_wide_tables_inside_quotes_and_lists():
    line = "|".join(":-:" for _ in range(200))
    head = "|".join("h" for _ in range(200))
    (q,) = kinds("> " + head + "\n> " + line + "\n> x|y\n")
    (t,) = [b["kind"] for b in q["content"]]
    assert len(t["headers"]) == 128 and len(t["rows"][0]) == 128
    (lst,) = kinds("- " + head + "\n  " + line + "\n")
    (t,) = [b["kind"] for b in lst["items"][0]["children"]]
    assert len(t["headers"]) == 128


# ---------------------------------------------------------------- hostile input

N = 100_000
MEDIA_TEXT = ("text", "code", "alt")


@pytest.mark.parametrize(
    "source",
    [
        "> " * N + "deepest",
        "- " * N + "deepest",
        "1. " * N + "deepest",
        "".join("  " * i + "- item\n" for i in range(3000)) + "  " * 3000 + "- deepest\n",
        "> - " * (N // 4) + "deepest",
        "*" * N + "deepest" + "*" * N,
        "[" * N + "deepest" + "](u)" * N,
        "**a *b " * N + "deepest",
    ],
    ids=["quotes", "bullets", "ordered", "indented-lists", "quote-lists", "emphasis", "links", "mixed-emphasis"],
)
def test_deep_nesting_keeps_the_text_within_the_cap(source):
    out = tolvane.import_markdown(source)
    assert "deepest" in visible_text(out, MEDIA_TEXT)
    assert nesting(out) < 12 * CAP


def test_deep_quotes_stop_at_the_cap_and_keep_their_blocks():
    out = tolvane.import_markdown("> " * 1000 + "a\n" + "> " * 1000 + "\n" + "> " * 1000 + "- b\n")
    assert out.count('"type": "BlockQuote"') == CAP - 1
    assert visible_text(out, MEDIA_TEXT) == "ab"


def test_deep_tight_lists_keep_item_text_as_paragraphs():
    source = "".join("  " * i + "- i%d\n" % i for i in range(400))
    out = tolvane.import_markdown(source)
    assert out.count('"type": "List"') < CAP
    assert visible_text(out, MEDIA_TEXT) == "".join("i%d" % i for i in range(400))


@pytest.mark.parametrize(
    "source",
    [
        "x" * 10_000_000,
        "a\n" * 1_000_000,
        "para *em* `code` [l](/u)\n\n" * 100_000,
        "\x00" * N + "\r" * N,
        "<" * N + "&" * N + "`" * N + "\\" * N,
        "".join("[%d]: /u%d\n" % (i, i) for i in range(N)) + "[1]",
        "|" * N + "\n" + "-|" * N + "\n",
        ("a|b\n---|---\n" + "|" * 1000 + "\n") * 100,
    ],
    ids=["long-line", "many-lines", "paragraphs", "control", "punctuation", "link-definitions", "pipes", "pipe-rows"],
)
@pytest.mark.no_asan  # megabytes of tiny blocks: 200 times slower (17 min) under the sanitizers
def test_huge_flat_inputs(source):
    assert tolvane.import_markdown(source).startswith("{")


# ---------------------------------------------------------------- the entity table


def test_entity_table_is_generated_from_python():
    gen = ROOT / "src" / "vyr_markdown" / "gen_entities.py"
    out = subprocess.run([sys.executable, str(gen)], capture_output=True, text=True, check=True).stdout
    assert out == (ROOT / "src" / "vyr_markdown" / "entities_table.inc").read_text(encoding="utf-8")


# ---------------------------------------------------------------- CommonMark examples


class _Md4c:
    """md4c itself, through ctypes, to tell which examples hold raw HTML."""

    BLOCK_HTML = 8
    TEXT_HTML = 6
    FLAG_TABLES = 0x0100

    def __init__(self):
        name = ctypes.util.find_library("md4c")
        if not name:
            pytest.skip("libmd4c not found")
        self.lib = ctypes.CDLL(name)
        block = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        text = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_uint, ctypes.c_void_p)

        class Parser(ctypes.Structure):
            _fields_ = [
                ("abi_version", ctypes.c_uint),
                ("flags", ctypes.c_uint),
                ("enter_block", block),
                ("leave_block", block),
                ("enter_span", block),
                ("leave_span", block),
                ("text", text),
                ("debug_log", ctypes.c_void_p),
                ("syntax", ctypes.c_void_p),
            ]

        self.found = False

        def on_block(t, d, u):
            if t == self.BLOCK_HTML:
                self.found = True
            return 0

        def on_other(t, d, u):
            return 0

        def on_text(t, s, n, u):
            if t == self.TEXT_HTML:
                self.found = True
            return 0

        self.callbacks = (block(on_block), block(on_other), text(on_text))
        self.parser = Parser(0, self.FLAG_TABLES, self.callbacks[0], self.callbacks[1], self.callbacks[1],
                             self.callbacks[1], self.callbacks[2], None, None)

    def has_raw_html(self, markdown):
        self.found = False
        data = markdown.encode("utf-8")
        self.lib.md_parse(data, len(data), ctypes.byref(self.parser), None)
        return self.found


class _Visible(html.parser.HTMLParser):
    BLOCK = {"p", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote", "hr", "br",
             "table", "tr", "td", "th"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []

    def handle_data(self, data):
        self.out.append(data)

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.out.append(dict(attrs).get("alt") or "")
        if tag in self.BLOCK:
            self.out.append(" ")

    handle_startendtag = handle_starttag

    def handle_endtag(self, tag):
        if tag in self.BLOCK:
            self.out.append(" ")


def fold(text):
    return " ".join(text.split())


def html_text(markup):
    p = _Visible()
    p.feed(markup)
    p.close()
    return fold("".join(p.out))


def _inline_text(run, out):
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t in ("Emphasis", "Strong"):
            _inline_text(i["content"], out)
        elif t == "InlineCode":
            out.append(i["code"])
        elif t == "Link":
            _inline_text(i["text"], out)
        elif t == "Image":
            out.append(i["alt"])
        elif t in ("SoftBreak", "HardBreak"):
            out.append(" ")


def _block_text(b, out):
    k = b["kind"]
    t = k["type"]
    out.append(" ")
    if t == "Paragraph":
        _inline_text(k["content"], out)
    elif t == "Section":
        _inline_text(k["title"], out)
        for c in k["children"]:
            _block_text(c, out)
    elif t == "CodeBlock":
        out.append(k["code"])
    elif t == "BlockQuote":
        for c in k["content"]:
            _block_text(c, out)
    elif t == "List":
        for it in k["items"]:
            out.append(" ")
            _inline_text(it["content"], out)
            for c in it["children"]:
                _block_text(c, out)
    elif t == "Table":
        for cell in k["headers"] + [c for r in k["rows"] for c in r]:
            out.append(" ")
            _inline_text(cell, out)
    out.append(" ")


def ir_text(json_text):
    d = json.loads(json_text)
    out = [d["metadata"].get("title", "")]
    for b in d["blocks"]:
        _block_text(b, out)
    return fold("".join(out))


# Examples whose visible text differs for known reasons:
#   300: a tight list item's text after a setext heading comes back as the
#        item's content, before its child blocks (the model keeps an item's
#        inlines and its blocks apart);
#   354: md4c 0.4.8 predates CommonMark 0.31's Unicode punctuation for
#        emphasis, so "*£*bravo." stays literal.
KNOWN_TEXT_DIFFERENCES = {300, 354}


@pytest.mark.heavy
def test_commonmark_examples(corpora, capsys):
    examples = json.loads((corpora / "markdown" / "commonmark-spec" / "spec-0.31.2.json").read_text(encoding="utf-8"))
    assert len(examples) == 652
    md4c = _Md4c()
    plain, matched, differ = 0, 0, []
    for ex in examples:
        out = tolvane.import_markdown(ex["markdown"])
        d = json.loads(out)
        assert d["metadata"]["_vyr_source_format"] == "markdown"
        # Raw HTML by md4c's reading, or by CommonMark 0.31's (its HTML comments
        # changed after md4c 0.4.8).
        if md4c.has_raw_html(ex["markdown"]) or re.search(r"<[!?]", ex["html"]):
            continue
        plain += 1
        if ir_text(out) == html_text(ex["html"]):
            matched += 1
        else:
            differ.append(ex["example"])
    with capsys.disabled():
        print("\nCommonMark 0.31.2: %d of %d examples without raw HTML match in visible text; differ: %s"
              % (matched, plain, differ))
    assert set(differ) <= KNOWN_TEXT_DIFFERENCES


@pytest.mark.heavy
def test_real_markdown_documents(corpora):
    for path in sorted((corpora / "markdown" / "docs").glob("*.md")):
        d = json.loads(tolvane.import_markdown(path.read_text(encoding="utf-8")))
        assert d["blocks"], path.name


# ---------------------------------------------------------------- pipe tables by their rules


def _table_text(k):
    """A block as (type, text): a table as its header and row cells, anything
    else as the text it shows, however md4c splits it into pieces."""
    def flat(run):
        return "".join(i.get("text", i.get("code", "")) if i["type"] != "SoftBreak" else "\n" for i in run)

    if k["type"] == "Table":
        return ("Table", [flat(c) for c in k["headers"]], [[flat(c) for c in r] for r in k["rows"]])
    if k["type"] == "CodeBlock":
        return ("CodeBlock", k["code"])
    return (k["type"], flat(k["content"]))


@pytest.mark.parametrize("source, expected", [
    # Header and delimiter rows differ in cell count: no table, the lines stay text as written.
    ("| abc | def |\n| --- |\n| bar |", [("Paragraph", "| abc | def |\n| --- |\n| bar |")]),
    ("| a |\n| --- | --- |", [("Paragraph", "| a |\n| --- | --- |")]),
    # Empty cells are cells.
    ("| a | b | c |\n| --- | --- | --- |\n| d || e |", [("Table", ["a", "b", "c"], [["d", "", "e"]])]),
    ("|| x | y |\n|-|-|-|", [("Table", ["", "x", "y"], [])]),
    # One hyphen is a delimiter cell.
    ("|x|\n|-|", [("Table", ["x"], [])]),
    ("a|b\n-|-\n1|2", [("Table", ["a", "b"], [["1", "2"]])]),
    ("| a | b |\n|:-|-:|\n| 1 | 2 |", [("Table", ["a", "b"], [["1", "2"]])]),
    # In a cell "\|" is a pipe, in code too.
    ("| a |\n| - |\n| b `\\|` az |", [("Table", ["a"], [["b | az"]])]),
    # A table interrupts a paragraph.
    ("123\n456\n| a | b |\n| ---| --- |\nd | e",
     [("Paragraph", "123\n456"), ("Table", ["a", "b"], [["d", "e"]])]),
    # A row wider than the header loses what is past it, as pipe tables do.
    ("| a | b |\n|---|---|\n| d || e |", [("Table", ["a", "b"], [["d", ""]])]),
    # What looks like a table inside code stays code, byte for byte.
    ("```\n| a |\n|-|\n| b || c |\n```\n", [("CodeBlock", "| a |\n|-|\n| b || c |\n")]),
    ("    | a || b |\n    |-|-|-|\n", [("CodeBlock", "| a || b |\n|-|-|-|\n")]),
    # A delimiter-like line under text that is no header keeps its text.
    ("para\n\n|-|-|\n", [("Paragraph", "para"), ("Paragraph", "|-|-|")]),
])
def test_pipe_tables(source, expected):
    assert [_table_text(k) for k in kinds(source)] == expected
