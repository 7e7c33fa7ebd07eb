"""import_html keeps every word a reader sees, and keeps words apart: words
of different blocks are not glued, table cells and the content of lists and
figures outside their usual places are not dropped. Checked on small cases,
on generated pages and on the real pages, against the visible words an
independent walker finds (tests/visible_words.py)."""

import json

import pytest
import tolvane
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from irtools import inlines, shape
from visible_words import compare, ir_text, visible_words, words

def view(block):
    k = block["kind"]
    if k["type"] == "Table":
        return ("Table", [inlines(c) for c in k["headers"]], [[inlines(c) for c in r] for r in k["rows"]])
    if k["type"] == "Figure":
        return ("Figure", k["src"], None if k["caption"] is None else inlines(k["caption"]))
    if k["type"] == "BlockQuote":
        return ("BlockQuote", [view(b) for b in k["content"]])
    if k["type"] == "List":
        return ("List", k["ordered"], [(inlines(i["content"]), [view(c) for c in i["children"]]) for i in k["items"]])
    if k["type"] == "Section":
        return ("Section", inlines(k["title"]), [view(c) for c in k["children"]])
    return shape(block)


def blocks(source):
    return [view(b) for b in json.loads(tolvane.import_html(source))["blocks"]]


def para(*run):
    return ("Paragraph", list(run))


HARD = ("hard",)


def table(headers, rows):
    return ("Table", headers, rows)


def items(*its):
    return ("List", False, list(its))


# ---------------------------------------------------------------- words of different blocks


@pytest.mark.parametrize(
    "source, expected",
    [
        # A link reads as one phrase: a space between its blocks.
        ("<a href=x><div>Latest</div><div>Lions</div></a>", [para(("link", ["Latest", " ", "Lions"], "x"))]),
        ("<details>bar<p>baz</p></details>", [para("bar"), para("baz")]),
        ("<b>A<div>C</div></b>", [para(("strong", ["A", HARD, "C"]))]),
        ("<ul><li>a<div>b</div>c</li></ul>", [items((["a", HARD, "b", HARD, "c"], []))]),
        # A row of a table is one line: a space between the paragraphs of a cell.
        ("<table><tr><td><p>a</p><p>b</p></td></tr></table>", [table([], [[["a", " ", "b"]]])]),
        ("<select><option>A</option><option>B</option></select>", [para("A"), para("B")]),
        ("<!doctype html><p>foo<search>bar<p>baz", [para("foo"), para("bar"), para("baz")]),
        ("<dialog><p>foo</dialog>bar", [para("foo"), para("bar")]),
        # dialog and search are read as blocks in HTML content only.
        ("<svg><search>x</search></svg>y", [para("x"), para("y")]),
        ("</dialog>z<dialog>a", [para("z"), para("a")]),
        # Without a doctype the paragraph stays open around the table.
        ("<p>a<table><tr><td>b</td></tr></table>", [para("a"), table([], [[["b"]]])]),
        # Nothing is added inside a word, nor where white space already stands.
        ("a<b>c</b>d", [para("a", ("strong", ["c"]), "d")]),
        ("<a href=x><div>a </div><div> b</div></a>", [para(("link", ["a ", " b"], "x"))]),
        ("<a href=x><div>a</div> <div>b</div></a>", [para(("link", ["a", " ", "b"], "x"))]),
        ("<a href=x>a<br><div>b</div></a>", [para(("link", ["a", HARD, "b"], "x"))]),
        # A separator that would open a wrapper stands in front of it.
        ("x<b><div>C</div></b>", [para("x", HARD, ("strong", ["C"]))]),
        ("<a href=u>x<i><div>C</div></i></a>", [para(("link", ["x", " ", ("em", ["C"])], "u"))]),
        ("<h2><div>A</div><div>B</div></h2>", [("Section", ["A", " ", "B"], [])]),
        ("<table><tr><td><ul><li>a</li><li>b</li></ul></td></tr></table>", [table([], [[["a", " ", "b"]]])]),
        ("<ul><li><b>a</b> <i>b</i></li></ul>", [items(([("strong", ["a"]), " ", ("em", ["b"])], []))]),
        ("<p><img alt=a src=s><div>b</div></p>", [para(("img", "a", "s")), para("b")]),
        ("<span><code>a<div>b</div></code>c</span>", [para(("code", "a\nb"), HARD, "c")]),
        # An edge at the start or end of inline code separates it from the text beside it.
        ("<code><select><option>a</option></select></code><code><select><option>a</option></select></code>",
         [para(("code", "a"), HARD, ("code", "a"))]),
        ("<pre>a<br>b<div>c</div>d</pre>", [("CodeBlock", None, "a\nb\nc\nd")]),
        ("<dl><dt>Term</dt><dd>Definition</dd></dl>", [para("Term"), para("Definition")]),
        ("<svg><text>a</text><text>b<tspan>c</tspan></text></svg>", [para("a"), para("b", "c")]),
        ("<p><b><svg><text>a</text><text>b<tspan>c</tspan></text></svg></b></p>", [para(("strong", ["a", HARD, "b", "c"]))]),
        # Custom elements render inline.
        ("<p>a<my-widget>b</my-widget></p>", [para("a", "b")]),
    ],
)
def test_words_of_different_blocks_stay_apart(source, expected):
    assert blocks(source) == expected


# ---------------------------------------------------------------- table cells


@pytest.mark.parametrize(
    "source, expected",
    [
        ("<table><tr><th>A</th><td>1</td></tr></table>", table([], [[["A"], ["1"]]])),
        ("<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>", table([["A"], ["B"]], [[["1"], ["2"]]])),
        ("<table><tr><td>1</td></tr><tr><th>h</th></tr></table>", table([], [[["1"]], [["h"]]])),
        ("<table><thead><tr><td>A</td><th>B</th></tr></thead><tr><td>1</td></tr></table>", table([["A"], ["B"]], [[["1"]]])),
        ("<table><thead><tr><th>A</th></tr><tr><th>B</th></tr></thead><tbody><tr><td>1</td></tr></tbody></table>",
         table([["A"]], [[["B"]], [["1"]]])),
        ("<table><tbody><tr><td>1</td></tr></tbody><tbody><tr><td>2</td></tr></tbody></table>", table([], [[["1"]], [["2"]]])),
        ("<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>1</td></tr></tbody></table>", table([], [[["f"]], [["1"]]])),
        ("<table><thead></thead><tr><th>A</th></tr></table>", table([], [[["A"]]])),
        ("<table><tr><td>1</td><th>h</th><td>2</td></tr></table>", table([], [[["1"], ["h"], ["2"]]])),
        ("<table><tr></tr><tr><td>1</td></tr></table>", table([], [[], [["1"]]])),
    ],
)
def test_every_table_cell_is_kept(source, expected):
    assert blocks(source) == [expected]


# ---------------------------------------------------------------- containers


@pytest.mark.parametrize(
    "source, expected",
    [
        ("<ul><p>foo</p></ul>", [items((["foo"], []))]),
        ("<ul><div><li>x</li></div></ul>", [items((["x"], []))]),
        ("<ul><li>a</li><p>b</p><li>c</li></ul>", [items((["a", HARD, "b"], []), (["c"], []))]),
        ("<ul><li>a</li><ul><li>b</li></ul></ul>", [items((["a"], [items((["b"], []))]))]),
        ("<ol>x<li>a</li></ol>", [("List", True, [(["x"], []), (["a"], [])])]),
        ("<figure><p>foo</p></figure>", [para("foo")]),
        ("<figure><blockquote>quote</blockquote><figcaption>by X</figcaption></figure>",
         [("BlockQuote", [para("quote")]), para("by X")]),
        ("<figure><pre>code</pre></figure>", [("CodeBlock", None, "code")]),
        ("<figure><figcaption>c</figcaption><img src=a.png><p>more</p></figure>", [("Figure", "a.png", ["c"]), para("more")]),
        ("<figure><a href=u><img src=a.png></a><pre>x</pre></figure>", [("Figure", "a.png", None), ("CodeBlock", None, "x")]),
        ("<figure><p>See <img src=a.png></p></figure>", [("Figure", "a.png", None), para("See ", ("img", "", "a.png"))]),
        # An image inside a nested figure is that figure's.
        ("<figure><figure><img src=a.png></figure><figcaption>c</figcaption></figure>",
         [("Figure", "a.png", None), para("c")]),
    ],
)
def test_content_of_containers_is_kept(source, expected):
    assert blocks(source) == expected


# ---------------------------------------------------------------- word preservation


def check_words(source):
    pytest.importorskip("html5lib", reason="html5lib computes the visible words (pip install html5lib)")
    visible = visible_words(source)
    got = words(ir_text(tolvane.import_html(source)))
    _, _, missing, glued = compare(visible, got)
    return missing, glued


WORD = st.text("abcxyz", min_size=1, max_size=3)
SPACE = st.sampled_from([" ", "\n", ""])
BLOCK_TAGS = ["div", "p", "section", "blockquote", "h2", "details", "dl", "dt", "dd", "li", "option", "figure",
              "figcaption", "header", "td", "address", "center", "pre"]
INLINE_TAGS = ["span", "b", "i", "em", "strong", "a", "code", "u", "label", "button", "sup", "small"]


def element(children):
    def make(tag, kids):
        attrs = ' href="u"' if tag == "a" else ""
        return f"<{tag}{attrs}>{''.join(kids)}</{tag}>"

    tags = st.sampled_from(BLOCK_TAGS + INLINE_TAGS)
    wrapped = st.builds(make, tags, st.lists(children, max_size=4))
    lists = st.builds(lambda tag, its: f"<{tag}>" + "".join(f"<li>{''.join(i)}</li>" for i in its) + f"</{tag}>",
                      st.sampled_from(["ul", "ol"]), st.lists(st.lists(children, max_size=3), max_size=3))
    tables = st.builds(lambda head, rows: "<table>" + head + "".join(
        "<tr>" + "".join(f"<{c}>{x}</{c}>" for c, x in r) + "</tr>" for r in rows) + "</table>",
        st.sampled_from(["", "<thead><tr><th>hh</th><td>hd</td></tr></thead>"]),
        st.lists(st.lists(st.tuples(st.sampled_from(["td", "th"]), children), max_size=3), max_size=3))
    selects = st.lists(WORD, max_size=3).map(lambda ws: "<select>" + "".join(f"<option>{w}</option>" for w in ws) + "</select>")
    return st.one_of(wrapped, lists, tables, selects, st.just("<br>"), st.just("<img src=s alt=q>"))


NODES = st.recursive(st.builds(lambda s, w, t: s + w + t, SPACE, WORD, SPACE), element, max_leaves=25)
PAGES = st.builds(lambda doctype, nodes: doctype + "".join(nodes), st.sampled_from(["", "<!doctype html>"]),
                  st.lists(NODES, max_size=5))


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(PAGES)
def test_generated_pages_keep_every_word_and_glue_none(source):
    assert check_words(source) == ([], [])


@pytest.mark.heavy
def test_real_pages_keep_every_word_and_glue_none(corpora):
    found = {}
    for folder in sorted((corpora / "html").iterdir()):
        if not (folder / "source.html").is_file():
            continue
        source = (folder / "source.html").read_text(encoding="utf-8", errors="replace")
        missing, glued = check_words(source)
        if missing or glued:
            found[folder.name] = (missing[:10], glued[:10])
    assert found == {}


@pytest.mark.parametrize("source, code", [
    # Text of the pre beside its code element is kept with it.
    ("<pre> a <code></code></pre>", " a "),
    ("<pre>$ <code>make</code> test</pre>", "$ make test"),
    # White space around the code element alone is not part of the code.
    ("<pre>\n<code>x = 1\n</code>\n</pre>", "x = 1\n"),
])
def test_pre_keeps_its_text_beside_its_code(source, code):
    block = json.loads(tolvane.import_html(source))["blocks"][0]["kind"]
    assert (block["type"], block["code"]) == ("CodeBlock", code)
