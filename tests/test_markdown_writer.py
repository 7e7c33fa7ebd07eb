"""The Markdown writer ("markdown" and "md"): the worked cases, the line
rules of quotes and list items, number forms of durations, and a property
check against a small reference writer that renders quotes and list-item
children into scratch strings, the obvious (but quadratic) way."""

import json
import pathlib
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import tolvane
from ir_build import (HARD, SOFT, Code, Em, Fn, Img, Link, Ref, St, T, audio, callout, code, doc, figure, hr,
                      item, ol, para, quote, section, semantic, skill, table, ul, video)


ROOT = pathlib.Path(__file__).resolve().parent.parent


def md(*blocks, **metadata):
    return tolvane.render(doc(*blocks, **metadata), "markdown")


CASES = [
    # (name, document JSON, expected)
    ("empty document", doc(), ""),
    ("only an empty list", doc(ul()), ""),
    ("only an empty quote", doc(quote()), ""),
    ("title is trimmed", doc(para("Hi"), title="  Guide  "), "# Guide\n\nHi\n"),
    ("blank title still written", doc(para("Hi"), title=" \u3000"), "# \n\nHi\n"),
    ("blank title alone loses its space to the final trim", doc(title=" "), "#\n"),
    ("white-space paragraph alone", doc(para("  ")), "\n"),
    ("section", doc(section("Intro", para("Text"))), "## Intro\n\nText\n"),
    ("nested section", doc(section("A", section("B", para("x")))), "## A\n\n### B\n\nx\n"),
    ("trailing blanks of the last block go", doc(para("end  \n\n")), "end\n"),
    ("claim without title", doc(semantic("Claim", "X is Y")), "**Claim:**\n\nX is Y\n"),
    ("claim with title", doc(semantic("Claim", "X is Y", title="T")), "**Claim:** T\n\nX is Y\n"),
    ("semantic labels", doc(semantic("Recommendation", "r"), semantic("Assumption", "a")),
     "**Recommendation:**\n\nr\n\n**Assumption:**\n\na\n"),
    ("warning callout", doc(callout("Warning", "Careful")), "> **Warning:** Careful\n"),
    ("tip callout drops its id", doc(callout("Tip", "t", id="x")), "> **Tip:** t\n"),
    ("table", doc(table(["A", "B"], [["1", "2"]])), "| A | B |\n| --- | --- |\n| 1 | 2 |\n"),
    ("table header as wide as the widest row, pipes escaped, caption dropped",
     doc(table(["A"], [["1", "a|b"], []], caption="C")), "| A |  |\n| --- | --- |\n| 1 | a\\|b |\n|\n"),
    ("table without headers", doc(table([], [["x"]])), "|  |\n| --- |\n| x |\n"),
    ("table without cells", doc(table([], [])), ""),
    ("figure without alt or caption", doc(figure("src")), "![](src)\n"),
    ("figure alt wins over caption", doc(figure("s", caption="Cap", alt="A *b*")), "![A *b*](s)\n"),
    ("figure caption as alt", doc(figure("s", caption=[Em("Cap")])), "![*Cap*](s)\n"),
    ("audio", doc(audio("src")), "[Audio](src)\n"),
    ("video with caption and duration", doc(video("v.mp4", caption="Demo", duration=12.6)),
     "[Demo (13s)](v.mp4)\n"),
    ("code without language loses trailing blank lines", doc(code("x = 1\n\n  \n")), "```\nx = 1\n```\n"),
    ("code with language", doc(code("a", lang="py")), "```py\na\n```\n"),
    ("quote of two paragraphs", doc(quote(para("a"), para("b"))), "> a\n>\n> b\n"),
    ("nested quote", doc(quote(para("a"), quote(para("b"), para("c")))), "> a\n>\n> > b\n> >\n> > c\n"),
    ("quote keeps leading empty lines", doc(quote(ul(), para("a"))), ">\n> a\n"),
    ("quote of white space writes nothing", doc(para("a"), quote(para(" \u3000")), para("b")),
     "a\n\nb\n"),
    ("quote trims trailing white space", doc(quote(para("a \t\n\n"))), "> a\n"),
    ("thematic break", doc(hr()), "---\n"),
    ("list item with paragraph child", doc(ul(item("x", para("y")))), "- x\n  y\n"),
    ("nested ordered list restarts at 1", doc(ul(item("x", ol("a", "b")))), "- x\n  1. a\n  2. b\n"),
    ("empty line in an item child keeps its pad", doc(ul(item("x", code("a\n\nb")))),
     "- x\n  ```\n  a\n  \n  b\n  ```\n"),
    ("deeper items pad by indent", doc(ul(item("a", ul(item("b", para("c")))))), "- a\n  - b\n    c\n"),
    ("quote inside an item", doc(ul(item("a", quote(para("q"), para("r"))))), "- a\n  > q\n  >\n  > r\n"),
    ("item inside a quote", doc(quote(ul(item("a", para("b"))))), "> - a\n>   b\n"),
    ("ordered list numbering", doc(ol("a", "b", "c")), "1. a\n2. b\n3. c\n"),
    ("section headings have no upper bound",
     doc(section("1", section("2", section("3", section("4", section("5", section("6", para("p")))))))),
     "## 1\n\n### 2\n\n#### 3\n\n##### 4\n\n###### 5\n\n####### 6\n\np\n"),
    ("quote children restart at depth 2", doc(section("S", quote(section("Q", para("p"))))),
     "## S\n\n> ## Q\n>\n> p\n"),
    ("skill with steps first",
     doc(skill("Skill", "Ships it", skill("Precondition", "Have access"), skill("Step", "Run", order="2"),
               skill("Step", "Check"), title="Deploy")),
     "## Deploy\n\nShips it\n\n### Steps\n\n2. Run\n1. Check\n\n### Prerequisites\n\nHave access\n"),
    ("skill named by attribute", doc(skill("Skill", name="deploy-web")), "## deploy-web\n"),
    ("skill without name", doc(skill("Skill")), "## Skill\n"),
    ("empty skill title beats the name attribute", doc(skill("Skill", title="", name="n"), hr()), "## \n\n---\n"),
    ("verify titled block is headed by its type", doc(skill("Verify", "ok", title="Smoke test")),
     "## Verification\n\nok\n"),
    ("skill children one level deeper", doc(skill("Scenario", "", skill("RedFlag", "no"))),
     "## Scenario\n\n### Anti-patterns\n\nno\n"),
    ("step title and children are not written",
     doc(skill("Skill", "", skill("Step", "s", skill("Example", "e"), title="T"))),
     "## Skill\n\n### Steps\n\n1. s\n"),
]


@pytest.mark.parametrize("source,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_documents(source, expected):
    assert tolvane.render(source, "markdown") == expected


SKILL_HEADINGS = [
    ("Step", "Steps"), ("Verify", "Verification"), ("Precondition", "Prerequisites"),
    ("OutputContract", "Expected Output"), ("Decision", "Decision"), ("Tool", "Tools"),
    ("Fallback", "Fallback"), ("RedFlag", "Anti-patterns"), ("Example", "Examples"), ("Scenario", "Scenario"),
    ("ArtifactSkill", "Artifact Skill"), ("InputSchema", "Input Schema"), ("Template", "Template"),
    ("Binding", "Binding"), ("Generate", "Generate"), ("Export", "Export"),
]


@pytest.mark.parametrize("skill_type,heading", SKILL_HEADINGS)
def test_skill_type_headings(skill_type, heading):
    assert md(skill(skill_type, "c", title="ignored")) == "## %s\n\nc\n" % heading


INLINE_CASES = [
    ([T("a"), Em("b"), St("c")], "a*b***c**"),
    ([St(Em("x"))], "***x***"),
    ([Link("u", Em("t"))], "[*t*](u)"),
    # Code holding backticks is fenced by a longer run, and padded where a
    # backtick (or a space on both sides) stands at its edge.
    ([Code("a`b")], "``a`b``"),
    ([Code("`x``")], "``` `x`` ```"),
    ([Code(" a ")], "`  a  `"),
    ([Code("  ")], "`  `"),
    ([T("*_[`")], "*_[`"),
    # Text that would open raw HTML is escaped; other "<" stay.
    ([T("<script>alert(1)</script> a < b <3 <!-- c --> <?x")],
     "\\<script>alert(1)\\</script> a < b <3 \\<!-- c --> \\<?x"),
    ([Img("alt", "s")], "![alt](s)"),
    ([Ref("fig1")], "[fig1](#fig1)"),
    ([Fn("note ", Em("x"))], "[^note *x*]"),
    ([T("a"), SOFT, T("b")], "a\nb"),
    ([T("a"), HARD, T("b")], "a  \nb"),
]


@pytest.mark.parametrize("inlines,expected", INLINE_CASES)
def test_inline_markdown(inlines, expected):
    assert md(para(*inlines)) == expected + "\n"


@pytest.mark.parametrize("duration,text", [
    (0.5, "0"), (1.5, "2"), (2.5, "2"), (3.5, "4"), (12.6, "13"), (12.4, "12"), (0.0, "0"), (-0.4, "-0"),
    (-2.5, "-2"), (1e20, "100000000000000000000"), (7.0, "7"),
])
def test_duration_rounds_half_to_even(duration, text):
    assert md(audio("a.ogg", duration=duration)) == "[Audio (%ss)](a.ogg)\n" % text


@pytest.mark.parametrize("value,text", [("inf", "inf"), ("-inf", "-inf"), ("NaN", "NaN"), ("Infinity", "inf")])
def test_non_finite_durations(value, text):
    source = "@video[src=v.mp4, duration=%s]: Clip\n" % value
    assert tolvane.compile(source, "markdown") == "[Clip (%ss)](v.mp4)\n" % text


def test_md_is_markdown():
    source = (ROOT / "examples" / "field-notes.vyr").read_text(encoding="utf-8")
    assert tolvane.compile(source, "md") == tolvane.compile(source, "markdown")


def test_carriage_returns():
    # Inside a quote or an item child, lines are split as text lines are, so a
    # carriage return before a line feed goes; at top level it stays.
    text = [T("a\r\nb\rc")]
    assert md(para(*text)) == "a\r\nb\rc\n"
    assert md(quote(para(*text))) == "> a\n> b\rc\n"
    assert md(ul(item("i", para(*text)))) == "- i\n  a\n  b\rc\n"


def test_cli_compile(tmp_path, vyr):
    src = tmp_path / "d.vyr"
    src.write_text("#title: T\n\n> quoted\n", encoding="utf-8")
    proc = vyr("compile", src, "-f", "md", check=0)
    assert proc.stdout == "# T\n\n> quoted\n"


@pytest.mark.parametrize("fmt", ["markdown", "md"])
def test_golden(fmt):
    # Regenerate with tests/golden/regenerate.py and review the diff.
    golden = ROOT / "tests" / "golden" / "writers"
    source = (golden / "canonical.ir.json").read_text(encoding="utf-8")
    assert tolvane.render(source, fmt) == (golden / "canonical.markdown").read_text(encoding="utf-8")


# ---------------------------------------------------------------- deep trees

@pytest.mark.parametrize("fmt", ["markdown", "md"])
def test_deep_quotes_and_lists(fmt):
    # Far past the nesting cap: the parser keeps the excess as text, and the
    # writer must neither recurse too deep nor copy every line per level.
    deep_quote = "> " * 5000 + "x\n"
    out = tolvane.compile(deep_quote, fmt)
    assert out.startswith("> > > ")
    deep_list = "".join("  " * i + "- item\n" for i in range(2000))
    assert tolvane.compile(deep_list, fmt).startswith("- item\n  - item\n")


def test_every_line_of_a_deep_quote_gets_every_prefix():
    inner = para("\n".join("line %d" % i for i in range(50)))
    b = inner
    for _ in range(40):
        b = quote(b)
    out = md(b)
    lines = out.splitlines()
    assert len(lines) == 50 and all(l.startswith("> " * 40 + "line ") for l in lines)


# ---------------------------------------------------------------- reference

_WS = set(map(chr, [9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
                    0x202F, 0x205F, 0x3000]))
SEMANTIC = ["Claim", "Evidence", "Definition", "Theorem", "Assumption", "Result", "Conclusion", "Requirement",
            "Recommendation"]
SKILL_TYPES = ["Skill"] + [t for t, _ in SKILL_HEADINGS]
HEADING = dict(SKILL_HEADINGS)


def _rtrim(s):
    i = len(s)
    while i and s[i - 1] in _WS:
        i -= 1
    return s[:i]


def _trim(s):
    s = _rtrim(s)
    i = 0
    while i < len(s) and s[i] in _WS:
        i += 1
    return s[i:]


def _lines(s):
    if not s:
        return []
    parts = s.split("\n")
    if parts[-1] == "":
        parts.pop()
        return [p[:-1] if p.endswith("\r") else p for p in parts]
    return [p[:-1] if p.endswith("\r") else p for p in parts[:-1]] + [parts[-1]]


def _md(run):
    out = []
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(re.sub(r"<(?=[A-Za-z/!?])", r"\\<", i["text"]))
        elif t == "Emphasis":
            out.append("*" + _md(i["content"]) + "*")
        elif t == "Strong":
            out.append("**" + _md(i["content"]) + "**")
        elif t == "InlineCode":
            code = i["code"]
            fence = "`" * (max((len(r) for r in re.findall("`+", code)), default=0) + 1)
            pad = code[:1] == "`" or code[-1:] == "`" or (len(code) >= 2 and code[0] == code[-1] == " " and code.strip(" "))
            out.append(fence + (" " + code + " " if pad else code) + fence)
        elif t == "Link":
            out.append("[" + _md(i["text"]) + "](" + i["url"] + ")")
        elif t == "Image":
            out.append("![" + i["alt"] + "](" + i["src"] + ")")
        elif t == "Reference":
            out.append("[" + i["target"] + "](#" + i["target"] + ")")
        elif t == "Footnote":
            out.append("[^" + _md(i["content"]) + "]")
        elif t == "SoftBreak":
            out.append("\n")
        else:
            out.append("  \n")
    return "".join(out)


def _blank(out):
    if out[-1].endswith("\n\n") or "".join(out[-2:]).endswith("\n\n"):
        return
    out.append("\n" if "".join(out[-2:]).endswith("\n") else "\n\n")


def _ends(out, suffix):
    return "".join(out)[-len(suffix):] == suffix


def _blank_line(out):
    if _ends(out, "\n\n"):
        return
    out.append("\n" if _ends(out, "\n") else "\n\n")


def _ref_block(out, b, depth):
    k = b["kind"]
    t = k["type"]
    if t == "Section":
        out.append("#" * depth + " " + _md(k["title"]) + "\n")
        for c in k["children"]:
            _blank_line(out)
            _ref_block(out, c, depth + 1)
    elif t == "Paragraph":
        out.append(_md(k["content"]) + "\n")
    elif t == "SemanticBlock":
        label = k["block_type"]
        if k["title"] is None:
            out.append("**%s:**\n\n%s\n" % (label, _md(k["content"])))
        else:
            out.append("**%s:** %s\n\n%s\n" % (label, _md(k["title"]), _md(k["content"])))
    elif t == "Callout":
        out.append("> **%s:** %s\n" % (k["callout_type"], _md(k["content"])))
    elif t == "CodeBlock":
        out.append("```" + (k["lang"] or "") + "\n" + _rtrim(k["code"]) + "\n```\n")
    elif t == "BlockQuote":
        scratch = []
        for n, c in enumerate(k["content"]):
            if n:
                scratch.append("\n")
            _ref_block(scratch, c, 2)
        for line in _lines(_rtrim("".join(scratch))):
            out.append("> " + line + "\n" if line else ">\n")
    elif t == "List":
        _ref_list(out, k["items"], k["ordered"], 0)
    elif t == "SkillBlock":
        _ref_skill(out, k, depth)
    elif t == "ThematicBreak":
        out.append("---\n")
    elif t in ("Audio", "Video"):
        text = _md(k["caption"]) if k["caption"] is not None else t
        if "duration" in k["meta"]:
            text += " (%.0fs)" % k["meta"]["duration"]
        out.append("[%s](%s)\n" % (text, k["src"]))
    else:
        raise AssertionError(t)


def _ref_list(out, items, ordered, indent):
    pad = " " * indent
    for n, it in enumerate(items, 1):
        marker = "%d. " % n if ordered else "- "
        out.append(pad + marker + _md(it["content"]) + "\n")
        child_pad = " " * (indent + len(marker))
        for c in it["children"]:
            if c["kind"]["type"] == "List":
                _ref_list(out, c["kind"]["items"], c["kind"]["ordered"], indent + len(marker))
            else:
                scratch = []
                _ref_block(scratch, c, 2)
                for line in _lines("".join(scratch)):
                    out.append(child_pad + line + "\n")


def _ref_skill(out, k, depth):
    if k["skill_type"] != "Skill":
        out.append("#" * depth + " " + HEADING[k["skill_type"]] + "\n")
        if k["content"]:
            out.append("\n" + _md(k["content"]) + "\n")
        for c in k["children"]:
            _blank_line(out)
            _ref_block(out, c, depth + 1)
        return
    if k["title"] is not None:
        name = _md(k["title"])
    else:
        name = k["attrs"]["pairs"].get("name", "Skill")
    out.append("#" * depth + " " + name + "\n")
    if k["content"]:
        out.append("\n" + _md(k["content"]) + "\n")
    steps = [c["kind"] for c in k["children"]
             if c["kind"]["type"] == "SkillBlock" and c["kind"]["skill_type"] == "Step"]
    others = [c for c in k["children"]
              if not (c["kind"]["type"] == "SkillBlock" and c["kind"]["skill_type"] == "Step")]
    if steps:
        out.append("\n" + "#" * (depth + 1) + " Steps\n\n")
        for s in steps:
            out.append("%s. %s\n" % (s["attrs"]["pairs"].get("order", "1"), _md(s["content"])))
    for c in others:
        _blank_line(out)
        _ref_block(out, c, depth + 1)


def reference_markdown(document):
    out = []
    if "title" in document["metadata"]:
        out.append("# " + _trim(document["metadata"]["title"]) + "\n")
    for b in document["blocks"]:
        if "".join(out):
            _blank_line(out)
        _ref_block(out, b, 2)
    text = "".join(out)
    return _rtrim(text) + "\n" if text else ""


_text = st.text(alphabet="ab >#\t\n\r\u3000\u00a0\u0085", max_size=8)
_inline = st.one_of(_text.map(T), st.just(SOFT), st.just(HARD), _text.map(Code))
_run = st.lists(_inline, max_size=3)


def _blocks(children):
    kids = st.lists(children, max_size=3)
    return st.one_of(
        st.builds(lambda c: quote(*c), kids),
        st.builds(lambda t, c: section(t, *c), _run, kids),
        st.builds(lambda items: ul(*items), st.lists(st.builds(lambda r, c: item(r, *c), _run, kids), max_size=3)),
        st.builds(lambda items: ol(*items), st.lists(st.builds(lambda r, c: item(r, *c), _run, kids), max_size=3)),
        st.builds(lambda ty, r, c, title, order: skill(ty, r, *c, title=title, **({"order": order} if order else {})),
                  st.sampled_from(SKILL_TYPES), _run, kids, st.one_of(st.none(), _run),
                  st.one_of(st.none(), st.sampled_from(["1", "7"]))),
    )


_leaf = st.one_of(
    st.builds(lambda r: para(*r), _run),
    st.builds(lambda c, lang: code(c, lang=lang), _text, st.one_of(st.none(), st.just("py"))),
    st.builds(lambda ty, r, title: semantic(ty, r, title=title), st.sampled_from(SEMANTIC), _run,
              st.one_of(st.none(), _run)),
    st.builds(lambda ty, r: callout(ty, r), st.sampled_from(["Note", "Warning", "Info", "Tip"]), _run),
    st.builds(lambda cap, d: video("v", caption=cap, duration=d), st.one_of(st.none(), _run),
              st.one_of(st.none(), st.floats(-1e6, 1e6))),
    st.just(hr()),
)
_block = st.recursive(_leaf, _blocks, max_leaves=25)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(_block, max_size=5), st.one_of(st.none(), _text))
def test_matches_reference(blocks, title):
    meta = {} if title is None else {"title": title}
    source = doc(*blocks, **meta)
    assert tolvane.render(source, "markdown") == reference_markdown(json.loads(source))


def _plain(run):
    """A run's texts and codes, however the texts are split into inlines."""
    out = []
    for i in run:
        if i["type"] == "Text":
            out.append(i["text"])
        elif i["type"] == "InlineCode":
            out.append("{code:%s}" % i["code"])
        else:
            out.append("{%s:%s}" % (i["type"], _plain(i.get("content") or i.get("text") or [])))
    return "".join(out)


def _shape(blocks):
    """Block structure with each text flattened: what must survive a trip
    through Markdown."""
    _md = _plain
    out = []
    for b in blocks:
        k = b["kind"]
        t = k["type"]
        if t == "List":
            out.append((t, k["ordered"], [(_md(i["content"]), _shape(i["children"])) for i in k["items"]]))
        elif t == "Table":
            out.append((t, [_md(c) for c in k["headers"]], [[_md(c) for c in r] for r in k["rows"]]))
        elif t == "Paragraph":
            out.append((t, _md(k["content"])))
        else:
            out.append((t,))
    return out


@pytest.mark.parametrize("source, expected", [
    # A list under an ordered item stays under it, whatever the marker's width.
    (doc(ol(item("one", ul(item("a"), item("b"))), item("two"))),
     [("List", True, [("one", [("List", False, [("a", []), ("b", [])])]), ("two", [])])]),
    (doc(ol(*[item(str(n)) for n in range(1, 10)], item("ten", ol(item("x"))))), None),
    # A pipe in a cell stays in its cell.
    (doc(table(["A", "B"], [["a|b", "c"]])), [("Table", ["A", "B"], [["a|b", "c"]])]),
    # A row is one line: a line break in a cell is written as a space.
    (doc(table(["A", "B"], [[["a", HARD, "b"], "c"]])), [("Table", ["A", "B"], [["a b", "c"]])]),
    # A table without header cells is still a table; a row wider than the header keeps its cells.
    (doc(table([], [["x", "y"]])), [("Table", ["", ""], [["x", "y"]])]),
    (doc(table(["A"], [["1", "2"]])), [("Table", ["A", ""], [["1", "2"]])]),
    # Code with backticks and text that looks like HTML come back as they were.
    (doc(para(Code("a`b"), T(" "), Code("`x``"), T(" "), Code(" a "))), None),
    (doc(para(T("<script>alert(1)</script> and <!-- not a comment --> 1 < 2"))), None),
])
def test_markdown_reads_back_as_the_same_document(source, expected):
    back = json.loads(tolvane.import_markdown(tolvane.render(source, "markdown")))["blocks"]
    if expected is None:
        expected = _shape(json.loads(source)["blocks"])
    assert _shape(back) == expected
