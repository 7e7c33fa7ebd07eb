"""The inline parser and attribute lists."""

import json

import pytest
import tolvane

from irtools import blocks, paragraph_inlines


@pytest.mark.parametrize(
    "text, expected",
    [
        ("Hello *world*.", ["Hello ", ("em", ["world"]), "."]),
        ("a * b", ["a ", "* b"]),
        ("**bold***", [("strong", ["bold", "*"])]),
        ("*a**b*", [("em", ["a"]), ("em", ["b"])]),
        ("****", [("strong", [])]),
        ("**a *b* c**", [("strong", ["a ", ("em", ["b"]), " c"])]),
        ("[site](page.html)b", [("link", ["site"], "page.html"), "b"]),
        ("[site] (x)", ["[site] (x)"]),
        ("[*x*](u)", [("link", [("em", ["x"])], "u")]),
        ("[a](b", ["[a](b"]),
        ("![cat](cat.png)", [("img", "cat", "cat.png")]),
        ("![cat]", ["![cat]"]),
        ("![*a*](b c)", [("img", "*a*", "b c")]),
        ("see @ref[intro].", ["see ", ("ref", "intro"), "."]),
        ("@ref[open", ["@ref[open"]),
        ("@refx", ["@refx"]),
        ("~note~", [("fn", ["note"])]),
        ("~~x~~", [("fn", []), "x", ("fn", [])]),
        ("\\*not emphasis\\*", ["*not emphasis", "*"]),
        ("a\\", ["a\\"]),
        ("\\é!", ["é!"]),
        ("`a*b`", [("code", "a*b")]),
        ("``", [("code", "")]),
        ("`unclosed", ["`unclosed"]),
        ("x!y", ["x!y"]),
        ("a@b.c", ["a@b.c"]),
        ("", []),
    ],
)
def test_inline_constructs(text, expected):
    if text == "":
        assert blocks(text) == []
        return
    assert paragraph_inlines(text) == expected


def test_inline_failures_split_text_but_lose_nothing():
    text = "a [b *c `d ~e @ref[f ![g \\"
    run = paragraph_inlines(text)
    assert all(isinstance(i, str) for i in run)
    assert "".join(run) == text


def attrs(inside):
    k = json.loads(tolvane.parse(f"@section[{inside}]"))["blocks"][0]["kind"]
    return k["attrs"]["id"], k["attrs"]["pairs"]


@pytest.mark.parametrize(
    "inside, expected",
    [
        ("", (None, {})),
        ("   ", (None, {})),
        ("intro", ("intro", {})),
        ("type=warning", (None, {"type": "warning"})),
        ("a=1, a=2", (None, {"a": "2"})),
        ("name = 'My skill' , version='1.0'", (None, {"name": "My skill", "version": "1.0"})),
        ("title='a, b'", (None, {"title": "'a"})),
        (", x=1", ("", {"x": "1"})),
        ("=v", (None, {"": "v"})),
        ("id=", ("", {})),
        ("x=1, flag", (None, {"x": "1"})),
        ("intro, id=main", ("main", {})),
        ("id=main, intro", ("main", {})),
        ('"q"', ("q", {})),
        ('k="a\'', (None, {"k": "\"a'"})),
        ('k="', (None, {"k": '"'})),
        ("k=''''", (None, {"k": "''"})),
        ("B=1, a=2", (None, {"B": "1", "a": "2"})),
    ],
)
def test_attribute_lists(inside, expected):
    assert attrs(inside) == expected


def test_pairs_are_written_in_byte_order():
    out = tolvane.parse("@section[b=1, B=2, a=3, é=4, Z=5]")
    keys = list(json.loads(out)["blocks"][0]["kind"]["attrs"]["pairs"])
    assert keys == ["B", "Z", "a", "b", "é"]
    assert out.index('"B"') < out.index('"Z"') < out.index('"a"')
