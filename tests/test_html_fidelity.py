"""import_html (and clean_html, extract) keep the page's text as the HTML
standard reads it: character references past U+10FFFF are one U+FFFD with
the text around them kept, in text, attribute values and RCDATA; raw text is
left as written; isindex adds no words; iframe, noembed and noframes hold no
page text; and every string handed back is valid UTF-8."""

import json

import pytest
import tolvane

from irtools import shape

R = "\ufffd"


def doc(source, strip=False):
    return json.loads(tolvane.import_html(source, strip))


def blocks(source, strip=False):
    return [shape(b) for b in doc(source, strip)["blocks"]]


def para(*run):
    return ("Paragraph", list(run))


@pytest.mark.parametrize(
    "source, expected",
    [
        ("FOO&#11111111111;ZOO", [para(f"FOO{R}ZOO")]),
        ("a&#2147483648;b c", [para(f"a{R}b c")]),
        ("a&#4294967295;b c", [para(f"a{R}b c")]),
        ("&#4294967294;", [para(R)]),
        ("a&#x110000;b", [para(f"a{R}b")]),
        ("a&#xFFFFFFFFFF;b", [para(f"a{R}b")]),
        ("a&#X110000g", [para(f"a{R}g")]),
        ("a&#x110000b;c", [para(f"a{R}c")]),
        ("a&#1114112 b", [para(f"a{R} b")]),
        ("<p>x&#99999999999999999999999999999;y</p>", [para(f"x{R}y")]),
        ("<code>&#2147483648;</code>", [para(("code", R))]),
        ("<pre>a&#2147483648;b c</pre>", [("CodeBlock", None, f"a{R}b c")]),
        ("<textarea>a&#4294967295;b</textarea>", [para(f"a{R}b")]),
        ("<svg><title>a&#11111111111;b</title></svg>", [para(f"a{R}b")]),
        # References within range are decoded as before.
        ("&#0000000000065;&#x10FFFF;&#1114111;", [para("A\U0010ffff\U0010ffff")]),
        # Raw text is not decoded: nothing there is rewritten.
        ("<xmp>a&#11111111111;b</xmp>", [para("a&#11111111111;b")]),
        ("<plaintext>a&#11111111111;b", [para("a&#11111111111;b")]),
        ("<script>a&#11111111111;</script><!--&#11111111111;-->x", [para("x")]),
    ],
)
def test_references_past_the_last_code_point(source, expected):
    assert blocks(source) == expected
    assert blocks(source, True) == expected


@pytest.mark.parametrize(
    "source, key, expected",
    [
        ('<img alt="&#11111111111;" src=x>', "alt", R),
        ("<img alt=a&#4294967295;b src=x>", "alt", f"a{R}b"),
        ('<a href="x&#2147483648;y">l</a>', "url", f"x{R}y"),
    ],
)
def test_references_in_attribute_values(source, key, expected):
    (p,) = doc(source)["blocks"]
    (inline,) = p["kind"]["content"]
    assert inline[key] == expected


def test_reference_in_the_title():
    d = doc("<title>T&#11111111111;U</title><p>b")
    assert d["metadata"]["title"] == f"T{R}U"


@pytest.mark.parametrize(
    "source, expected",
    [
        ("<isindex>", []),
        ('<isindex prompt="C">', []),
        ("<iframe><p>x</p></iframe>", []),
        ("<iframe><p>x</p></iframe>y", [para("y")]),
        ("<noembed><p>x</p></noembed>y", [para("y")]),
        ("<noframes><p>x</p></noframes>y", [para("y")]),
        ("<html><frameset><frame src=a><noframes><p>none</p></noframes></frameset></html>", []),
    ],
)
def test_elements_without_page_text(source, expected):
    assert blocks(source) == expected
    assert blocks(source, True) == expected


def test_isindex_keeps_the_text_around_it():
    text = tolvane.import_html("<p>a <isindex prompt=C> b</p>")
    assert "searchable" not in text and '"C"' not in text
    (p,) = doc("<p>a <isindex prompt=C> b</p>")["blocks"]
    assert "".join(i["text"] for i in p["kind"]["content"]).split() == ["a", "b"]


@pytest.mark.parametrize("tag", ["iframe", "noembed", "noframes"])
def test_extract_leaves_out_frame_and_embed_fallbacks(tag):
    body = "<p>" + "Real words of the article body. " * 20 + "</p>"
    out = tolvane.extract(f"<html><body><article>{body}<{tag}><p>HIDDEN</p></{tag}></article></body></html>")
    assert "HIDDEN" not in out
    assert "Real words" in out


@pytest.mark.parametrize(
    "source",
    [
        "<table><tr><td>" * 170 + "deepest",
        "<div>" * 10 + "<b><i><s><u><em><strong><code><tt></div>" + "<div>" * 505 + "deepest",
        "<div>" * 511 + "<select><optgroup><option>deepest<option>x</select>",
        "<div>" * 511 + "<svg><path/><g><text>deepest</text></g></svg>",
        "<div>" * 520 + "</p></br>deepest",
    ],
)
def test_past_the_depth_cap_text_stays(source):
    # Tags past the cap are left out; their text lands in the element reached.
    for strip in (False, True):
        assert "deepest" in tolvane.import_html(source, strip)


@pytest.mark.parametrize(
    "source",
    [
        "&#11111111111;" * 50,
        "<p title='&#x110000;'>" + "a&#4294967295;" * 30,
        "<table><tr><td>" * 200 + "&#2147483648;" + "<td>x" * 10,
        "<title>&#x7FFFFFFF;</title><textarea>&#x80000000;</textarea><select><option>&#99999999999;",
    ],
)
def test_every_string_is_valid_utf8(source):
    for out in (tolvane.import_html(source), tolvane.clean_html(source), tolvane.extract(source)):
        out.encode("utf-8", "strict")
        assert "\\ud8" not in out.lower()


@pytest.mark.parametrize(
    "source, expected, markdown",
    [
        # Icon fonts: an empty <i> shows nothing, and would print "**".
        ('<p>Save <i class="fa fa-save"></i>now</p>', [para("Save ", "now")], "Save now\n"),
        ("<p>a<b></b><em></em><code></code>b</p>", [para("a", "b")], "ab\n"),
        # Styling over white space keeps the white space.
        ("<p>a<b> </b>b<i>\n</i>c</p>", [para("a", " ", "b", "\n", "c")], "a b\nc\n"),
        ("<p>a<b> <i> </i></b>b</p>", [para("a", " ", " ", "b")], "a  b\n"),
        # Styling that shows something stays, white space and all.
        ("<p>a<b> <i>x</i></b></p>", [para("a", ("strong", [" ", ("em", ["x"])]))], None),
        ('<p><a href="/u"></a> <img src="i.png" alt=""></p>',
         [para(("link", [], "/u"), " ", ("img", "", "i.png"))], None),
        # A <div> inside <code> closes the paragraph: the code's empty first
        # part is left out, its text follows.
        ("<p>x<code><div>a</div></code></p>", [para("x"), para(("code", "a"))], "x\n\n`a`\n"),
    ],
)
def test_styling_that_shows_nothing_is_left_out(source, expected, markdown):
    assert blocks(source) == expected
    if markdown is not None:
        assert tolvane.render(tolvane.import_html(source), "markdown") == markdown
