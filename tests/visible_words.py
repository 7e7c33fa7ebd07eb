"""The words a reader sees in a page, computed apart from the importer, and
the words of the importer's result, so the two can be compared.

A page's visible words come from html5lib's tree (the standard's own tree
construction): the text nodes of the body outside script, style, template,
iframe, noembed, noframes and head. Two texts are separate words where white
space stands between them or where the text crosses the edge of an element
that is not phrasing content (and at br, option and li). Words are the
`\\w+` runs of the lower-cased text.

A result's words come from the JSON IR: the text of every inline and code
block, blocks, items and cells apart, breaks as white space, link addresses
and alt text left out (alt text is no text node of the page).
"""

import collections
import json
import re

WORD = re.compile(r"\w+")

SVG = "{http://www.w3.org/2000/svg}"
MATHML = "{http://www.w3.org/1998/Math/MathML}"

# What never shows as text of the page.
HIDDEN = {"script", "style", "template", "iframe", "noembed", "noframes", "head"}

# Elements that sit inside a line of text. Names HTML does not define (custom
# elements among them) render inline too.
PHRASING = {
    "a", "abbr", "acronym", "area", "audio", "b", "basefont", "bdi", "bdo", "big", "blink", "button",
    "canvas", "cite", "code", "data", "datalist", "del", "dfn", "em", "embed", "font", "i", "image", "img",
    "input", "ins", "kbd", "keygen", "label", "link", "map", "mark", "meta", "meter", "nobr", "noscript",
    "object", "output", "param", "picture", "progress", "q", "rb", "rp", "rt", "rtc", "ruby", "s", "samp",
    "select", "slot", "small", "source", "spacer", "span", "strike", "strong", "sub", "sup", "textarea",
    "time", "track", "tt", "u", "var", "video", "wbr",
}
# The HTML elements that are not phrasing content (br, option and li separate too).
BLOCKS = {
    "address", "applet", "article", "aside", "blockquote", "body", "br", "caption", "center", "col",
    "colgroup", "dd", "details", "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure",
    "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr",
    "html", "isindex", "legend", "li", "listing", "main", "marquee", "menu", "menuitem", "multicol", "nav",
    "ol", "optgroup", "option", "p", "plaintext", "pre", "search", "section", "summary", "table", "tbody",
    "td", "tfoot", "th", "thead", "title", "tr", "ul", "xmp",
}
# Inside SVG and MathML every element stands apart but these runs of text.
FOREIGN_INLINE = {"tspan", "textpath", "a"}


def _separates(tag):
    if tag.startswith(SVG) or tag.startswith(MATHML):
        return tag.split("}", 1)[1].lower() not in FOREIGN_INLINE
    return tag in BLOCKS


def _hidden(tag):
    return tag.rsplit("}", 1)[-1].lower() in HIDDEN


def visible_text(source):
    """The body's visible text, with a line feed at every element edge that
    separates words."""
    import html5lib

    # A byte order mark is no text of the page (a browser drops it when it decodes).
    source = source.removeprefix("\ufeff")
    root = html5lib.parse(source, treebuilder="etree", namespaceHTMLElements=False)
    body = root.find("body")
    if body is None:
        return ""
    out = []
    # An explicit stack: real pages nest deeper than Python's recursion limit.
    stack = [("open", body)]
    while stack:
        what, el = stack.pop()
        if what == "text":
            out.append(el)
            continue
        tag = el.tag if isinstance(el.tag, str) else ""
        if what == "close":
            if _separates(tag):
                out.append("\n")
            if el.tail:
                out.append(el.tail)
            continue
        if not tag or _hidden(tag):
            if el.tail:
                out.append(el.tail)
            continue
        if _separates(tag):
            out.append("\n")
        if el.text:
            out.append(el.text)
        stack.append(("close", el))
        for child in reversed(list(el)):
            stack.append(("open", child))
    return "".join(out)


def words(text):
    return WORD.findall(text.lower())


def visible_words(source):
    return words(visible_text(source))


def _run(run, out):
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t == "InlineCode":
            out.append(i["code"])
        elif t in ("Emphasis", "Strong", "Footnote"):
            _run(i["content"], out)
        elif t == "Link":
            _run(i["text"], out)
        else:
            out.append("\n")


def _is_run(v):
    return isinstance(v, list) and all(isinstance(x, dict) and "type" in x for x in v)


def _block(b, out):
    stack = [b]
    while stack:
        b = stack.pop()
        if b is None:
            continue
        k = b["kind"]
        out.append("\n")
        for key in ("title", "content", "caption"):
            v = k.get(key)
            if _is_run(v):
                _run(v, out)
                out.append("\n")
        if k["type"] == "CodeBlock":
            out.append(k["code"])
        for cell in k.get("headers", []):
            _run(cell, out)
            out.append("\n")
        for row in k.get("rows", []):
            for cell in row:
                _run(cell, out)
                out.append("\n")
        later = []
        if k["type"] == "BlockQuote":
            later += k["content"]
        later += k.get("children", [])
        for it in k.get("items", []):
            # An item's own text before its children: a pseudo-block.
            later.append({"kind": {"type": "Item", "content": it["content"], "children": it["children"]}})
        stack.extend(reversed(later))


def ir_text(json_text):
    """The text of a JSON IR document, blocks, items and cells apart."""
    out = []
    for b in json.loads(json_text)["blocks"]:
        _block(b, out)
    return "".join(out)


def _joins(tokens, span):
    out = set()
    for i in range(len(tokens)):
        s = tokens[i]
        for j in range(i + 1, min(i + span, len(tokens))):
            s += tokens[j]
            out.add(s)
    return out


def compare(visible, got, span=6):
    """(kept, total, missing, glued): how many of the visible words the result
    holds (as a multiset), the visible words it lacks, and the result's
    tokens that are two to `span` consecutive visible words joined and no
    visible word. A visible word the result splits where an element's edge
    stands in it (two buttons side by side) is not missing: it is there as
    consecutive tokens of the result."""
    want = collections.Counter(visible)
    have = collections.Counter(got)
    kept = sum((want & have).values())
    lacking = set(want) - set(have)
    if lacking:
        lacking -= _joins(got, span)
    glued = sorted(t for t in have if t not in want and t in _joins(visible, span))
    return kept, sum(want.values()), sorted(lacking), glued
