"""Compact views of JSON IR for readable test tables."""

import json
import re

import tolvane


def doc(source):
    return json.loads(tolvane.parse(source))


def blocks(source):
    return doc(source)["blocks"]


def inlines(run):
    """An inline run as plain Python values: Text is its string; the others
    are tuples ("em", [...]), ("strong", [...]), ("code", c), ("link", [...], url),
    ("img", alt, src), ("ref", target), ("fn", [...]), ("soft",), ("hard",)."""
    out = []
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t == "Emphasis":
            out.append(("em", inlines(i["content"])))
        elif t == "Strong":
            out.append(("strong", inlines(i["content"])))
        elif t == "InlineCode":
            out.append(("code", i["code"]))
        elif t == "Link":
            out.append(("link", inlines(i["text"]), i["url"]))
        elif t == "Image":
            out.append(("img", i["alt"], i["src"]))
        elif t == "Reference":
            out.append(("ref", i["target"]))
        elif t == "Footnote":
            out.append(("fn", inlines(i["content"])))
        elif t == "SoftBreak":
            out.append(("soft",))
        elif t == "HardBreak":
            out.append(("hard",))
        else:
            raise AssertionError(t)
    return out


def paragraph_inlines(text):
    """The inline run the parser makes of `text` as one paragraph."""
    bs = blocks(text)
    assert len(bs) == 1 and bs[0]["kind"]["type"] == "Paragraph", bs
    return inlines(bs[0]["kind"]["content"])


def shape(block):
    """A block as a small tree of kinds: ("List", [...item children...]) etc."""
    k = block["kind"]
    t = k["type"]
    if t == "Paragraph":
        return ("Paragraph", inlines(k["content"]))
    if t == "BlockQuote":
        return ("BlockQuote", [shape(b) for b in k["content"]])
    if t == "List":
        return ("List", k["ordered"], [(inlines(it["content"]), [shape(c) for c in it["children"]]) for it in k["items"]])
    if t == "Section":
        return ("Section", inlines(k["title"]), [shape(c) for c in k["children"]])
    if t == "SkillBlock":
        title = None if k["title"] is None else inlines(k["title"])
        return ("SkillBlock", k["skill_type"], title, inlines(k["content"]), [shape(c) for c in k["children"]])
    if t == "CodeBlock":
        return ("CodeBlock", k["lang"], k["code"])
    return (t,)


def nesting(json_text):
    """Deepest nesting of arrays and objects in pretty JSON: each level
    indents its lines by two more spaces. Needs no parse, so it works on
    texts too deep or too large for json.loads."""
    lo, hi = 0, 1
    while "\n" + "  " * hi in json_text:
        lo, hi = hi, hi * 2
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if "\n" + "  " * mid in json_text:
            lo = mid
        else:
            hi = mid
    return lo


def visible_text(json_text, keys=("text", "code")):
    """The concatenated values of the given string members, still escaped."""
    pattern = r'"(?:%s)": "((?:[^"\\]|\\.)*)"' % "|".join(keys)
    return "".join(re.findall(pattern, json_text))
