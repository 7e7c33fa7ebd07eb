"""import_html and clean_html: modes and metadata, the block walk and its
inline runs, heading grouping, inline conversion, the element converters,
what is never content, chrome removal, hostile shapes and the real pages."""

import collections
import html.parser
import json
import re
import statistics
import sys

import pytest
import tolvane
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from irtools import inlines, nesting, shape, visible_text

CAP = 64  # the nesting cap of every producer


def doc(source, strip=False):
    return json.loads(tolvane.import_html(source, strip))


def blocks(source, strip=False):
    return [shape(b) for b in doc(source, strip)["blocks"]]


def kinds(source, strip=False):
    return [b["kind"] for b in doc(source, strip)["blocks"]]


def para(*run):
    return ("Paragraph", list(run))


# ---------------------------------------------------------------- modes and metadata


@pytest.mark.parametrize(
    "source, strip, mode",
    [
        ("", False, "generic"),
        ("", True, "readability"),
        ("<p>x</p>", False, "generic"),
        ('<p class="vyr-x">x</p>', False, "vyr-roundtrip"),
        ("<p class='vyr-x'>x</p>", True, "vyr-roundtrip"),
        ('<!-- class="vyr-claim" --><p>x</p>', False, "vyr-roundtrip"),
        ('<script>s = \'class="vyr-\'</script>', True, "vyr-roundtrip"),
        ('<p class = "vyr-x">x</p>', False, "generic"),
        ('<p CLASS="vyr-x">x</p>', False, "generic"),
    ],
)
def test_mode_from_the_raw_text(source, strip, mode):
    d = doc(source, strip)
    assert d["metadata"]["_vyr_import_mode"] == mode
    assert d["metadata"]["_vyr_source_format"] == "html"


def test_empty_text_has_only_the_two_keys():
    assert doc("") == {
        "metadata": {"_vyr_import_mode": "generic", "_vyr_source_format": "html"},
        "blocks": [],
    }
    assert tolvane.clean_html("") == tolvane.import_html("", True)


@pytest.mark.parametrize(
    "head, meta",
    [
        ("<title>  Demo \u2003</title>", {"title": "Demo"}),
        ("<title> \n </title>", {}),
        ('<meta name="description" content="  A &amp; B ">', {"summary": "A & B"}),
        ('<meta name="description" content=" ">', {}),
        ('<meta name="description">', {}),
        ('<meta name="Description" content="x">', {}),
        ("<title>First</title><title>Second</title>", {"title": "First"}),
        ('<meta name=description content="one"><meta name=description content="two">', {"summary": "one"}),
        ("<title>a<b>b</b></title>", {"title": "a<b>b</b>"}),
    ],
)
def test_title_and_summary(head, meta):
    got = doc("<html><head>" + head + "</head><body></body></html>")["metadata"]
    assert {k: v for k, v in got.items() if not k.startswith("_")} == meta


def test_title_in_svg_counts_as_a_title_element():
    assert doc("<body><svg><title> icon </title></svg></body>")["metadata"]["title"] == "icon"


# ---------------------------------------------------------------- block walk and grouping


def test_headings_group_into_nested_sections():
    src = "<h1>A</h1><p>a</p><h2>B</h2><p>b</p><h2>C</h2><h1>D</h1>"
    assert blocks(src) == [
        ("Section", ["A"], [para("a"), ("Section", ["B"], [para("b")]), ("Section", ["C"], [])]),
        ("Section", ["D"], []),
    ]


def test_skipped_levels_nest_and_early_paragraphs_stay_on_top():
    assert blocks("<p>lead</p><h2>B</h2><h4>D</h4><p>x</p><h3>C</h3>") == [
        para("lead"),
        ("Section", ["B"], [("Section", ["D"], [para("x")]), ("Section", ["C"], [])]),
    ]


def test_heading_ids_and_wrappers_take_part_in_grouping():
    d = doc('<div><h1 id="a">A</h1></div><main><p>x</p><h2 id="">B</h2></main>')
    (a,) = d["blocks"]
    assert a["kind"]["attrs"] == {"id": "a", "pairs": {}}
    b = a["kind"]["children"][1]["kind"]
    assert b["attrs"]["id"] == ""
    assert shape(a) == ("Section", ["A"], [para("x"), ("Section", ["B"], [])])


@pytest.mark.parametrize("wrapper", ["div", "main", "article", "header", "footer", "nav", "aside"])
def test_wrappers_are_transparent(wrapper):
    src = f"<{wrapper}><p>a</p><{wrapper}><p>b</p></{wrapper}></{wrapper}><p>c</p>"
    assert blocks(src) == [para("a"), para("b"), para("c")]


def test_block_quote_groups_its_own_headings():
    assert blocks("<blockquote><h2>T</h2><p>x</p></blockquote><p>y</p>") == [
        ("BlockQuote", [("Section", ["T"], [para("x")])]),
        para("y"),
    ]


def test_span_offsets_are_zero():
    for b in doc("<h1>A</h1><p>x</p><hr>")["blocks"]:
        assert b["span"] == {"start": 0, "end": 0}


# ---------------------------------------------------------------- inline runs at block level (mended)


@pytest.mark.parametrize(
    "body, expected",
    [
        ("Hi", [para("Hi")]),
        ("<div>Hello <b>world</b></div>", [para("Hello ", ("strong", ["world"]))]),
        ('<div><a href="/u">go</a></div>', [para(("link", ["go"], "/u"))]),
        ('<div><img src="i.png" alt="I"></div>', [para(("img", "I", "i.png"))]),
        ("<div>a<p>b</p>c</div>", [para("a"), para("b"), para("c")]),
        ("<div>a<!-- c -->b<script>s</script><style>t</style><template>u</template>c</div>", [para("a", "b", "c")]),
        ("<div>a<span> <i>b</i></span>\n</div>", [para("a", " ", ("em", ["b"]), "\n")]),
        ("<div> <br> \n </div><p>x</p>", [para("x")]),
        ("<div><b> </b><span>\u00a0</span></div>", []),
        ("<div><p>x</p>\n  \n<p>y</p></div>", [para("x"), para("y")]),
        ("<div>a<center>b</center>c</div>", [para("a"), para("b"), para("c")]),
        ("<section>a<p>b</p>c<b>d</b></section>", [("Section", [], [para("a"), para("b"), para("c", ("strong", ["d"]))])]),
    ],
)
def test_inline_runs_between_blocks_become_paragraphs(body, expected):
    assert blocks("<body>" + body + "</body>") == expected


def test_the_readability_walk_keeps_loose_text_and_drops_chrome():
    src = "<body>Intro <b>x</b><nav>n</nav>tail<header>h</header><p>p</p><footer>f</footer><aside>a</aside></body>"
    assert blocks(src, True) == [para("Intro ", ("strong", ["x"])), para("tail"), para("p")]


# ---------------------------------------------------------------- never content (mended)


@pytest.mark.parametrize("strip", [False, True])
def test_script_style_and_template_are_never_content(strip):
    src = "<body><script>alert(1)</script><style>p{}</style><template><p>t</p></template><noscript>n</noscript></body>"
    assert blocks(src, strip) == [para("n")]


def test_never_content_inside_code_pre_and_inlines():
    src = (
        "<pre><code>a<script>b</script>c<template>d</template></code></pre>"
        "<pre>x<style>y</style>z</pre>"
        "<p><code>1<style>2</style>3</code> <b>b<script>s</script></b></p>"
        "<ul><li>i<script>j</script></li></ul>"
    )
    out = blocks(src)
    assert out[0] == ("CodeBlock", None, "ac")
    assert out[1] == ("CodeBlock", None, "xz")
    assert out[2] == para(("code", "13"), " ", ("strong", ["b"]))
    assert out[3] == ("List", False, [(["i"], [])])


def test_template_contents_are_not_selected():
    d = doc('<template><title>T</title><article><p>a</p></article></template><p>b</p>', True)
    assert "title" not in d["metadata"]
    assert [shape(b) for b in d["blocks"]] == [para("b")]


# ---------------------------------------------------------------- chrome removal


def test_readability_drops_chrome_among_body_children_only():
    src = (
        '<body><nav>N</nav><header>H</header><p>keep</p><footer>F</footer><aside>A</aside>'
        '<aside class="vyr-callout vyr-warning"><p>careful</p></aside>'
        "<div><nav><p>deep nav stays</p></nav></div></body>"
    )
    out = kinds(src, True)
    assert [k["type"] for k in out] == ["Paragraph", "Callout", "Paragraph"]
    assert out[1]["callout_type"] == "Warning"
    assert inlines(out[2]["content"]) == ["deep nav stays"]


@pytest.mark.parametrize(
    "body, expected",
    [
        ("<p>out</p><article><nav>in</nav><p>a</p></article><article><p>b</p></article>", [para("in"), para("a")]),
        ("<main><p>m</p><article><p>a</p></article></main>", [para("a")]),
        ('<div role="main"><p>r</p></div><main><p>m</p></main>', [para("m")]),
        ('<p>x</p><div role="main"><header><p>h</p></header></div>', [para("h")]),
        ('<div role="Main"><p>r</p></div><nav>n</nav><p>x</p>', [para("r"), para("x")]),
    ],
)
def test_content_root(body, expected):
    assert blocks("<body>" + body + "</body>", True) == expected


def test_generic_mode_keeps_chrome():
    assert blocks("<nav><p>n</p></nav><p>x</p>") == [para("n"), para("x")]


def test_frameset_page_imports_from_the_root():
    src = "<html><frameset><frame src=a><noframes><p>none</p></noframes></frameset></html>"
    for strip in (False, True):
        assert blocks(src, strip) == []


# ---------------------------------------------------------------- inline conversion


def test_inline_elements_inside_a_paragraph():
    src = (
        '<p>a <strong>s</strong><b>b</b><em>e</em><i>i</i><br><img src="p.png"><img alt="x">'
        '<a href="#x">l</a><a>n</a><code>c<b>d</b></code><u>u</u><small>s</small><sup>1</sup>'
        '<a class=vyr-ref href="#x">r</a><sup class=vyr-footnote>f</sup></p>'
    )
    (p,) = blocks(src)
    assert p == para(
        "a ",
        ("strong", ["s"]),
        ("strong", ["b"]),
        ("em", ["e"]),
        ("em", ["i"]),
        ("hard",),
        ("img", "", "p.png"),
        ("img", "x", ""),
        ("link", ["l"], "#x"),
        ("link", ["n"], ""),
        ("code", "cd"),
        "u",
        "s",
        "1",
        ("link", ["r"], "#x"),
        "f",
    )


def test_own_references_and_footnotes_need_the_marker():
    src = '<p><a class="x vyr-ref" href="#t">ignored</a><a class="vyr-ref" href="##u"></a><a class="vyr-ref">z</a><sup class="vyr-footnote">n <em>o</em></sup></p>'
    (p,) = blocks(src)
    assert p == para(("ref", "t"), ("ref", "#u"), ("ref", ""), ("fn", ["n ", ("em", ["o"])]))


def test_text_is_kept_as_parsed():
    (p,) = kinds("<p>a &amp; b\r\n  c&nbsp;<b> </b> </p>")
    assert inlines(p["content"]) == ["a & b\n  c\u00a0", " ", " "]
    assert all(i["type"] != "SoftBreak" for i in p["content"])


def test_empty_paragraphs_are_dropped_but_white_space_ones_are_kept():
    assert blocks("<p></p><p><!-- c --></p><p> </p><p><span></span></p>") == [para(" ")]


# ---------------------------------------------------------------- sections


@pytest.mark.parametrize(
    "inner, expected",
    [
        ("<p>x</p>", ("Section", [], [para("x")])),
        ("<p>x</p><h3>T</h3><p>y</p>", ("Section", ["T"], [para("x"), para("y")])),
        ("<h2>A</h2><p>x</p><h2>B</h2><p>y</p>", ("Section", ["A"], [para("x"), ("Section", ["B"], []), para("y")])),
        ("<h2>A</h2><div><h3>W</h3><p>w</p></div>", ("Section", ["A"], [("Section", ["W"], [para("w")])])),
        ("<h2>A</h2><blockquote><h3>Q</h3><p>q</p></blockquote>", ("Section", ["A"], [("BlockQuote", [("Section", ["Q"], [para("q")])])])),
    ],
)
def test_section_elements(inner, expected):
    assert blocks('<section id="s">' + inner + "</section>") == [expected]
    assert doc('<section id="s">' + inner + "</section>")["blocks"][0]["kind"]["attrs"]["id"] == "s"


# ---------------------------------------------------------------- own div and aside


def own(body):
    return kinds('<body class="vyr-page">' + body + "</body>")


def test_semantic_div():
    (k,) = own('<div class="vyr-step vyr-claim" id="c"><p>first</p><strong>T</strong><strong>U</strong><p>second</p><em>x</em></div>')
    assert k["type"] == "SemanticBlock" and k["block_type"] == "Claim"
    assert k["attrs"] == {"id": "c", "pairs": {}}
    assert inlines(k["title"]) == ["T"]
    assert inlines(k["content"]) == ["second"]
    (k,) = own('<div class="vyr-result"><strong></strong></div>')
    assert k["title"] == [] and k["content"] == []
    (k,) = own('<div class="vyr-evidence"></div>')
    assert k["title"] is None


def test_skill_div():
    (k,) = own(
        '<div class="other vyr-skill vyr-step" id="s" data-vyr-order="2" data-vyr-="e" data-vyrx="no">'
        "<p></p><p>first</p><p>second</p><h3>T</h3><h3>U</h3>"
        '<div class="vyr-verify"><p>v</p></div><div class="vyr-template"><h3>W</h3><p>w</p></div>'
        '<aside class="vyr-callout vyr-info"><p>c</p></aside><aside><p>a</p></aside><hr></div>'
    )
    assert k["type"] == "SkillBlock" and k["skill_type"] == "Skill"
    assert k["attrs"] == {"id": "s", "pairs": {"": "e", "order": "2"}}
    assert inlines(k["title"]) == ["T"]
    assert inlines(k["content"]) == ["first"]
    kids = [c["kind"] for c in k["children"]]
    assert [c["type"] for c in kids] == ["Paragraph", "Section", "SkillBlock", "Section", "Callout", "Paragraph", "ThematicBreak"]
    assert inlines(kids[0]["content"]) == ["second"]
    assert inlines(kids[1]["title"]) == ["U"] and kids[1]["children"] == []
    assert kids[2]["skill_type"] == "Verify" and kids[2]["title"] is None
    assert shape({"kind": kids[3], "span": {}}) == ("Section", ["W"], [para("w")])
    assert kids[4]["callout_type"] == "Info"


@pytest.mark.parametrize("cls", ["vyr-artifact-skill", "vyr-input-schema", "vyr-template", "vyr-binding", "vyr-generate", "vyr-export"])
def test_unrecognised_skill_classes_are_wrappers(cls):
    k = own(f'<div class="{cls}"><h3>T</h3><p>x</p></div>')
    assert [shape({"kind": x, "span": {}}) for x in k] == [("Section", ["T"], [para("x")])]


@pytest.mark.parametrize(
    "classes, kind",
    [("vyr-callout vyr-tip", "Tip"), ("vyr-callout", "Note"), ("vyr-warning vyr-callout vyr-info", "Warning")],
)
def test_callouts(classes, kind):
    (k,) = own(f'<aside class="{classes}" id="a"><h2>x</h2><p>one</p><p>two</p></aside>')
    assert k["type"] == "Callout" and k["callout_type"] == kind
    assert k["attrs"]["id"] == "a"
    assert inlines(k["content"]) == ["one"]


def test_own_classes_are_ignored_without_the_marker():
    src = "<div class=vyr-claim><p>x</p></div><aside class=vyr-callout><p>y</p></aside><p><a class=vyr-ref href=#x>r</a></p>"
    assert blocks(src) == [para("x"), para("y"), para(("link", ["r"], "#x"))]


# ---------------------------------------------------------------- lists


def test_list_items():
    src = (
        "<ul><li>a <b>b</b> <i>c</i>\n<p>para</p><div>div</div><ol><li>n</li></ol>x</li>"
        "<li> </li><!-- c --><p>not an item</p></ul><ol><li><ul><li>d</li></ul></li></ol>"
    )
    assert blocks(src) == [
        ("List", False, [
            (["a ", ("strong", ["b"]), " ", ("em", ["c"]), "\n", "para", ("hard",), "div", ("hard",), "x"],
             [("List", True, [(["n"], [])])]),
            (["not an item"], []),
        ]),
        ("List", True, [([], [("List", False, [(["d"], [])])])]),
    ]


def test_spaces_between_inline_elements():
    assert blocks("<ul><li><b>a</b> <i>b</i></li></ul><p><b>a</b> <i>b</i></p>") == [
        ("List", False, [([("strong", ["a"]), " ", ("em", ["b"])], [])]),
        para(("strong", ["a"]), " ", ("em", ["b"])),
    ]


# ---------------------------------------------------------------- tables


def test_table():
    (t,) = kinds(
        '<table id="t"><caption>C <b>c</b></caption><thead><tr><th>A</th><th>B</th><td>not a header</td></tr>'
        "<tr><th>2nd</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr><tr><th>h</th></tr></tbody>"
        "<tbody><tr><td>other body</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>"
    )
    assert t["attrs"]["id"] == "t"
    assert inlines(t["caption"]) == ["C ", ("strong", ["c"])]
    # The first row of the thead is the header, td cells too; every other row
    # of every row group is a row, th cells too.
    assert [inlines(c) for c in t["headers"]] == [["A"], ["B"], ["not a header"]]
    assert [[inlines(c) for c in r] for r in t["rows"]] == [[["2nd"]], [["1"], ["2"]], [["h"]], [["other body"]], [["f"]]]


def test_table_header_row_in_the_body():
    (t,) = kinds("<table><tr><th>A</th></tr><tr><td>1</td></tr></table>")
    assert [inlines(c) for c in t["headers"]] == [["A"]] and t["caption"] is None
    assert [[inlines(c) for c in r] for r in t["rows"]] == [[["1"]]]


def test_table_without_a_body():
    (t,) = kinds("<table><thead><tr><th>A</th></tr></thead></table>")
    assert t["headers"] == [[{"type": "Text", "text": "A"}]] and t["rows"] == []


def test_nested_tables_are_collected_a_bounded_number_of_levels():
    depth = 12
    src = "<table><tr><td>" * depth + "x" + "</td></tr></table>" * depth
    (t,) = kinds(src)
    # Every row of the nested tables within reach is a row of the outer one.
    assert 1 < len(t["rows"]) <= 6


# ---------------------------------------------------------------- media and code


@pytest.mark.parametrize(
    "width, expected",
    [
        ("640", 640),
        ("+5", 5),
        ("007", 7),
        ("4294967295", 4294967295),
        ("4294967296", None),
        ("", None),
        ("-1", None),
        ("10px", None),
        ("1e3", None),
        ("+", None),
        (" 5", None),
        ("5%", None),
    ],
)
def test_number_attributes(width, expected):
    (f,) = kinds(f'<figure><img src="a" width="{width}" height="auto"></figure>')
    assert f["meta"].get("width") == expected
    assert "height" not in f["meta"]


def test_figure():
    src = '<figure id="f"><figcaption>Cap</figcaption><p><img src="a.png" alt="A"></p><img src="b.png"></figure>'
    f, _ = kinds(src)
    assert (f["type"], f["attrs"]["id"], f["src"], f["meta"]) == ("Figure", "f", "a.png", {"alt": "A"})
    assert inlines(f["caption"]) == ["Cap"]
    # What else the figure holds follows it; the image it shows is not repeated.
    assert blocks(src)[1] == ("Paragraph", [("img", "", "b.png")])
    assert kinds("<figure><figcaption></figcaption></figure>") == []


def test_audio_and_video():
    a, v = kinds(
        '<audio src="" id="a"><source src="s.ogg" type="audio/ogg"><source src="t.mp3"><p>Cap</p></audio>'
        '<video src="v.mp4" width="320" height="x" poster="p.png"><source src="other"><p></p><p>two</p></video>'
    )
    assert (a["type"], a["attrs"]["id"], a["src"], a["meta"]) == ("Audio", "a", "s.ogg", {"mime": "audio/ogg"})
    assert inlines(a["caption"]) == ["Cap"]
    assert (v["type"], v["src"], v["meta"], v["caption"]) == ("Video", "v.mp4", {"width": 320, "poster": "p.png"}, None)
    (a,) = kinds('<audio src="own.ogg"><source src="s.ogg"></audio>')
    assert a["src"] == "own.ogg" and a["meta"] == {}


@pytest.mark.parametrize(
    "pre, lang, code",
    [
        ("<pre>plain <b>text</b>\n</pre>", None, "plain text\n"),
        ('<pre class="x"><code class="hl language-rust">fn</code></pre>', "rust", "fn"),
        ('<pre><code class="language-">x</code></pre>', "", "x"),
        ('<pre><code class="language-a language-b">x</code></pre>', "a", "x"),
        ('<pre><code class="lang-x">&lt;tag&gt;\r\n</code></pre>', None, "<tag>\n"),
        ("<pre>\n\nx</pre>", None, "\nx"),
    ],
)
def test_preformatted_code(pre, lang, code):
    assert blocks(pre) == [("CodeBlock", lang, code)]


def test_carriage_returns_become_line_feeds():
    (p,) = blocks("<p>a\r\nb\rc</p>")
    assert p == para("a\nb\nc")


# ---------------------------------------------------------------- hostile input

N = 100_000


@pytest.mark.parametrize(
    "open_tags, close_tags",
    [
        ("<div>", "</div>"),
        ("<blockquote>", "</blockquote>"),
        ("<ul><li>", "</li></ul>"),
        ("<section>", "</section>"),
        ("<b>", "</b>"),
        ("<span>", "</span>"),
        ("<a href=x>", "</a>"),
        ("<table><tr><td>", "</td></tr></table>"),
        ("<div><b><blockquote><i><ul><li><span><em>", ""),
        ('<div class="vyr-skill"><p>s</p>', "</div>"),
        ("<svg><g>", ""),
    ],
    ids=["div", "blockquote", "ul-li", "section", "b", "span", "a", "table", "mixed", "skill", "svg"],
)
@pytest.mark.parametrize("strip", [False, True])
def test_deep_nesting_keeps_the_text_within_the_cap(open_tags, close_tags, strip):
    n = max(1, N // max(1, open_tags.count("<")))
    out = tolvane.import_html(open_tags * n + "deepest" + close_tags * n, strip)
    assert "deepest" in visible_text(out)
    # Blocks nest at most CAP deep; each block level costs a few JSON levels.
    assert nesting(out) < 12 * CAP


def test_a_tag_cut_past_the_cap_makes_no_new_tag_of_the_text_around_it():
    # Past the cap, start tags are cut from the text. A "<" read as text just
    # before one must not join what follows the cut into a tag nobody
    # counted: "<<x>div>" would give "<div>", and a run of them a tree
    # without bound, built in quadratic time (100,000 of them took 36 s).
    out = tolvane.import_html("<div>" * 600 + "a<<x>div>b<<y>/div>c" + "<<x>div>" * 2000)
    text = visible_text(out)
    assert text.startswith("a<div>b</div>c")
    assert text.count("<div>") == 2001


def test_deep_blockquotes_stop_nesting_at_the_cap():
    out = tolvane.import_html("<blockquote>" * 1000 + "x" + "<p>y</p>")
    assert out.count('"type": "BlockQuote"') == CAP - 1
    assert "x" in visible_text(out) and "y" in visible_text(out)


def test_deep_lists_stop_nesting_at_the_cap():
    out = tolvane.import_html("<ul><li>a" * 600)
    # A list at the last level still holds items, but no nested lists.
    assert out.count('"type": "List"') == CAP
    assert visible_text(out) == "a" * 600


def test_deep_inline_wrappers_hand_their_content_up():
    out = tolvane.import_html("<p>" + "<b>x" * 2000 + "</p>")
    assert out.count('"type": "Strong"') < 300
    assert visible_text(out).count("x") >= 256


def test_deep_headings_in_sections_stay_within_the_cap():
    out = tolvane.import_html(("<blockquote><h1>a</h1><h2>b</h2><h3>c</h3><h4>d</h4><h5>e</h5><h6>f</h6>") * 400 + "end")
    assert "end" in visible_text(out)
    assert out.count('"type": "Section"') + out.count('"type": "BlockQuote"') < 400 * 7


@pytest.mark.parametrize(
    "source",
    [
        "<p " + " ".join("a%d" % i for i in range(N)) + ">x</p>",
        "".join("<body a%d>" % i for i in range(N // 2)) + "x",
        "<p>" + "".join("<b id=%d>" % i for i in range(2000)) + "<p>x" * 20000,
        "<div>" * N + "<frameset>",
        "<table><math><select><mi><select><tfoot>",
        "<table><td><svg><select><desc><select><tr>",
        "<select><xmp>" + "<div>" * N,
        "<svg><mtext><xmp>" + "<div>" * N,
        "<template><col><xmp>" + "<ul><li>" * N,
        "<textarea>" + ("<div>" * 33 + "<textarea>") * (N // 40),
        "<!--" + "<div>" * N,
        "<div " * N,
        "<" * N + "&" * N + "</" * N,
    ],
    ids=["attributes", "body-attributes", "formatting", "frameset", "gumbo-select-1", "gumbo-select-2",
         "select-raw-text", "svg-raw-text", "template-raw-text", "deep-raw-text", "comment", "unclosed-tag", "punctuation"],
)
def test_hostile_shapes_import(source):
    for strip in (False, True):
        d = tolvane.import_html(source, strip)
        assert d.startswith("{")


def test_huge_flat_input():
    out = tolvane.import_html("<p>x</p>" * 200_000)
    assert out.count('"type": "Paragraph"') == 200_000


def test_wide_table():
    row = "<tr>" + "<td>c</td>" * 2000 + "</tr>"
    (t,) = kinds("<table>" + row * 50 + "</table>")
    assert len(t["rows"]) == 50 and all(len(r) == 2000 for r in t["rows"])


# ---------------------------------------------------------------- round trip through the HTML writer

# Text the writer and the HTML parser both keep as it is: no carriage
# returns or NULs (the parser rewrites those), anything else that matters.
_ALPHABET = list("abcxyz ABZ09&<>\"'#/.:;=-_*[]()!?\n\t") + ["\u00e9", "\u4e2d", "\U0001F600", "\u00a0", "\u2003"]
TEXT = st.text(st.sampled_from(_ALPHABET), min_size=1, max_size=6)
ANY_TEXT = st.text(st.sampled_from(_ALPHABET), max_size=6)
SOLID = TEXT.filter(lambda t: t.strip() == t)  # no white space at either end
LANG = st.text(st.sampled_from([c for c in _ALPHABET if c not in " \t\n"]), max_size=5)
# Addresses the writer keeps: none may start with a script scheme.
URL = ANY_TEXT.map(lambda t: "u" + t)
IDS = st.none() | ANY_TEXT
U32 = st.none() | st.integers(0, 2**32 - 1)


def _t(text):
    return {"type": "Text", "text": text}


def _shows(run):
    """Whether emphasis or strong over `run` is kept: over nothing but white
    space it is not (nor is an empty code span), so the generated runs leave
    those out and the tests below pin them."""
    return any(any(c.isalnum() for c in i["text"]) if i["type"] == "Text" else i["type"] != "SoftBreak" for i in run)


def inline_runs(depth, in_link=False, in_item=False, min_size=0):
    leaves = [
        (TEXT.filter(lambda t: t.strip()) if in_item else TEXT).map(_t),
        ANY_TEXT.filter(bool).map(lambda c: {"type": "InlineCode", "code": c}),
        st.builds(lambda a, s: {"type": "Image", "alt": a, "src": s}, ANY_TEXT, URL),
    ]
    if not in_link:  # a link inside a link would be split by the parser
        leaves.append(ANY_TEXT.map(lambda t: {"type": "Reference", "target": t}))
    if not in_item:  # an item's own white space text is dropped
        leaves.append(st.just({"type": "SoftBreak"}))
        leaves.append(st.just({"type": "HardBreak"}))
    one = st.one_of(leaves)
    if depth > 0:
        inner = inline_runs(depth - 1, in_link)
        nested = [
            inner.filter(_shows).map(lambda c: {"type": "Emphasis", "content": c}),
            inner.filter(_shows).map(lambda c: {"type": "Strong", "content": c}),
            inner.map(lambda c: {"type": "Footnote", "content": c}),
        ]
        if not in_link:
            nested.append(st.builds(lambda c, u: {"type": "Link", "text": c, "url": u}, inline_runs(depth - 1, True), URL))
        one = st.one_of([one] + nested)
    return st.lists(one, min_size=min_size, max_size=4)


def _b(kind):
    return {"kind": kind, "span": {"start": 0, "end": 0}}


def _attrs(id, pairs=None):
    return {"id": id, "pairs": pairs or {}}


SEMANTIC = ["Claim", "Evidence", "Definition", "Theorem", "Assumption", "Result", "Conclusion", "Requirement",
            "Recommendation"]
SKILLS = ["Skill", "Step", "Verify", "Precondition", "OutputContract", "Decision", "Tool", "Fallback", "RedFlag",
          "Example", "Scenario"]
PAIRS = st.dictionaries(st.sampled_from(["k", "order", "z"]), ANY_TEXT, max_size=2)


def list_blocks(depth):
    items = st.builds(
        lambda c, kids: {"content": c, "children": kids},
        inline_runs(1, in_item=True),
        st.lists(st.deferred(lambda: list_blocks(depth - 1)), max_size=2) if depth > 0 else st.just([]),
    )
    return st.builds(lambda o, its: _b({"type": "List", "ordered": o, "items": its}), st.booleans(), st.lists(items, max_size=3))


def block_lists(depth):
    run = inline_runs(2)
    caption = st.none() | inline_runs(1, min_size=1)
    leaves = [
        inline_runs(2, min_size=1).map(lambda c: _b({"type": "Paragraph", "content": c})),
        st.builds(lambda t, i, ti, c: _b({"type": "SemanticBlock", "block_type": t, "attrs": _attrs(i), "title": ti, "content": c}),
                  st.sampled_from(SEMANTIC), IDS, st.none() | run, run),
        st.builds(lambda t, i, c: _b({"type": "Callout", "callout_type": t, "attrs": _attrs(i), "content": c}),
                  st.sampled_from(["Note", "Warning", "Info", "Tip"]), IDS, run),
        st.builds(lambda i, cap, h, r: _b({"type": "Table", "attrs": _attrs(i), "caption": cap, "headers": h, "rows": r}),
                  IDS, caption, st.lists(inline_runs(1), max_size=3), st.lists(st.lists(inline_runs(1), max_size=3), max_size=3)),
        st.builds(lambda i, cap, s, alt, w, h: _b({"type": "Figure", "attrs": _attrs(i), "caption": cap, "src": s,
                                                   "meta": {k: v for k, v in (("alt", alt), ("width", w), ("height", h)) if v is not None}}),
                  IDS, caption, URL, st.none() | ANY_TEXT, U32, U32),
        st.builds(lambda i, cap, s, m: _b({"type": "Audio", "attrs": _attrs(i), "caption": cap, "src": s,
                                           "meta": {} if m is None else {"mime": m}}),
                  IDS, caption, URL, st.none() | ANY_TEXT),
        st.builds(lambda i, cap, s, w, h, p: _b({"type": "Video", "attrs": _attrs(i), "caption": cap, "src": s,
                                                 "meta": {k: v for k, v in (("width", w), ("height", h), ("poster", p)) if v is not None}}),
                  IDS, caption, URL, U32, U32, st.none() | URL),
        st.builds(lambda l, i, c: _b({"type": "CodeBlock", "lang": l, "attrs": _attrs(i), "code": c}),
                  st.none() | LANG, IDS, ANY_TEXT),
        st.just(_b({"type": "ThematicBreak"})),
        list_blocks(1),
    ]
    one = st.one_of(leaves)
    if depth > 0:
        kids = st.deferred(lambda: block_lists(depth - 1))
        one = st.one_of(
            [one,
             st.builds(lambda i, p, t, c: _b({"type": "Section", "attrs": _attrs(i, p), "title": t, "children": c}),
                       IDS, PAIRS, run, kids),
             kids.map(lambda c: _b({"type": "BlockQuote", "content": c})),
             st.builds(lambda t, i, p, ti, c, k: _b({"type": "SkillBlock", "skill_type": t, "attrs": _attrs(i, p),
                                                     "title": ti, "content": c, "children": k}),
                       st.sampled_from(SKILLS), IDS, PAIRS, st.none() | run, run, kids)])
    return st.lists(one, max_size=4)


DOCUMENTS = st.builds(
    lambda title, summary, extra, blocks: {
        "metadata": {k: v for k, v in (("author", extra), ("summary", summary), ("title", title)) if v is not None},
        "blocks": blocks,
    },
    st.none() | SOLID, st.none() | SOLID, st.none() | ANY_TEXT, block_lists(2),
)


def expected_inlines(run):
    """A run as it comes back: soft breaks as line feeds, a hard break
    followed by the line feed written after it, adjacent text merged."""
    out = []

    def add_text(t):
        if out and out[-1]["type"] == "Text":
            out[-1] = _t(out[-1]["text"] + t)
        else:
            out.append(_t(t))

    for i in run:
        t = i["type"]
        if t == "Text":
            add_text(i["text"])
        elif t == "SoftBreak":
            add_text("\n")
        elif t == "HardBreak":
            out.append(i)
            add_text("\n")
        elif t in ("Emphasis", "Strong", "Footnote"):
            out.append({"type": t, "content": expected_inlines(i["content"])})
        elif t == "Link":
            out.append({"type": "Link", "text": expected_inlines(i["text"]), "url": i["url"]})
        else:
            out.append(i)
    return out


def expected_block(b):
    k = dict(b["kind"])
    t = k["type"]
    if "attrs" in k:
        k["attrs"] = _attrs(None if t in ("Callout", "CodeBlock") else k["attrs"]["id"])
    for key in ("title", "content", "caption"):
        if isinstance(k.get(key), list) and t not in ("BlockQuote",):
            k[key] = expected_inlines(k[key])
    if t == "Section":
        k["children"] = [expected_block(c) for c in k["children"]]
    elif t == "BlockQuote":
        k["content"] = [expected_block(c) for c in k["content"]]
    elif t == "Table":
        k["headers"] = [expected_inlines(c) for c in k["headers"]]
        k["rows"] = [[expected_inlines(c) for c in r] for r in k["rows"]]
    elif t == "List":
        k["items"] = [{"content": expected_inlines(i["content"]), "children": [expected_block(c) for c in i["children"]]}
                      for i in k["items"]]
    elif t == "Figure":
        k["meta"] = dict(k["meta"], alt=k["meta"].get("alt", ""))
    elif t == "SkillBlock":
        children = [expected_block(c) for c in k["children"]]
        if not k["content"]:
            # An empty content is not written; the first paragraph among the
            # children is read back as the content.
            for n, c in enumerate(children):
                if c["kind"]["type"] == "Paragraph":
                    k["content"] = c["kind"]["content"]
                    del children[n]
                    break
        k["children"] = children
    return {"kind": k, "span": {"start": 0, "end": 0}}


def expected_document(d, page):
    meta = {k: v for k, v in d["metadata"].items() if k in ("title", "summary")}
    meta["_vyr_source_format"] = "html"
    meta["_vyr_import_mode"] = "vyr-roundtrip" if 'class="vyr-' in page else "generic"
    return {"metadata": dict(sorted(meta.items())), "blocks": [expected_block(b) for b in d["blocks"]]}


def test_round_trip_example():
    d = {
        "metadata": {"title": "Demo", "summary": "A & B", "author": "x"},
        "blocks": [
            _b({"type": "Section", "attrs": _attrs("intro"), "title": [_t("Intro")], "children": [
                _b({"type": "Paragraph", "content": [_t("Hi "), {"type": "Strong", "content": [_t("there")]},
                                                     {"type": "SoftBreak"}, _t("x"), {"type": "HardBreak"}]}),
                _b({"type": "SkillBlock", "skill_type": "Step", "attrs": _attrs("s", {"order": "2"}), "title": None,
                    "content": [], "children": [_b({"type": "ThematicBreak"}),
                                                _b({"type": "Paragraph", "content": [_t("p")]})]}),
            ]}),
        ],
    }
    page = tolvane.render(json.dumps(d), "html")
    assert json.loads(tolvane.import_html(page)) == expected_document(d, page)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(DOCUMENTS)
def test_round_trip_through_the_html_writer(d):
    page = tolvane.render(json.dumps(d), "html")
    assert json.loads(tolvane.import_html(page)) == expected_document(d, page)


# ---------------------------------------------------------------- real pages


class _Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "template"):
            self.skip += 1
        if tag == "img":
            self.parts.append(" " + (dict(attrs).get("alt") or "") + " ")
        self.parts.append(" ")

    def handle_endtag(self, tag):
        if tag in ("script", "style", "template") and self.skip:
            self.skip -= 1
        self.parts.append(" ")

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def html_words(text):
    p = _Text()
    p.feed(text)
    p.close()
    return re.findall(r"\w+", "".join(p.parts).lower())


def _run_text(run, out):
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t == "InlineCode":
            out.append(i["code"])
        elif t == "Image":
            out.append(" " + i["alt"] + " ")
        elif t in ("Emphasis", "Strong", "Footnote"):
            _run_text(i["content"], out)
        elif t == "Link":
            _run_text(i["text"], out)
        else:
            out.append(" ")


def _block_text(b, out):
    k = b["kind"]
    out.append(" ")
    for key in ("title", "content", "caption"):
        v = k.get(key)
        if isinstance(v, list) and (not v or isinstance(v[0], dict) and "type" in v[0] and "kind" not in v[0]):
            _run_text(v, out)
    if k["type"] == "BlockQuote":
        for c in k["content"]:
            _block_text(c, out)
    for c in k.get("children", []):
        _block_text(c, out)
    for it in k.get("items", []):
        out.append(" ")
        _run_text(it["content"], out)
        for c in it["children"]:
            _block_text(c, out)
    for cell in k.get("headers", []):
        out.append(" ")
        _run_text(cell, out)
    for row in k.get("rows", []):
        for cell in row:
            out.append(" ")
            _run_text(cell, out)
    if k["type"] == "CodeBlock":
        out.append(k["code"])
    out.append(" ")


def ir_words(json_text):
    sys.setrecursionlimit(max(sys.getrecursionlimit(), 20000))
    out = []
    for b in json.loads(json_text)["blocks"]:
        _block_text(b, out)
    return re.findall(r"\w+", "".join(out).lower())


def pages(corpora):
    root = corpora / "html"
    return sorted(p for p in root.iterdir() if (p / "source.html").is_file())


@pytest.mark.heavy
def test_real_pages_import_in_both_modes_and_readability_finds_the_text(corpora, capsys):
    folders = pages(corpora)
    assert len(folders) == 170
    scores = {True: ([], []), False: ([], [])}
    for folder in folders:
        source = (folder / "source.html").read_text(encoding="utf-8", errors="replace")
        if (folder / "expected.html").is_file():
            expected = html_words((folder / "expected.html").read_text(encoding="utf-8", errors="replace"))
        else:
            expected = re.findall(r"\w+", (folder / "expected.txt").read_text(encoding="utf-8", errors="replace").lower())
        want = collections.Counter(expected)
        for strip in (True, False):
            out = tolvane.import_html(source, strip)
            assert json.loads(out)["metadata"]["_vyr_source_format"] == "html"
            got = collections.Counter(ir_words(out))
            common = sum((want & got).values())
            scores[strip][0].append(common / max(1, sum(want.values())))
            scores[strip][1].append(common / max(1, sum(got.values())))
    med = {s: (statistics.median(r), statistics.median(p)) for s, (r, p) in scores.items()}
    with capsys.disabled():
        print(
            "\nreal pages: median recall/precision of expected words: readability %.3f/%.3f, full body %.3f/%.3f"
            % (med[True] + med[False])
        )
    # Chrome removal keeps the article and drops more of what is not it.
    assert med[True][0] >= 0.9
    assert med[True][1] > med[False][1]
