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
    ("table header as wide as the widest row, pipes escaped, caption below",
     doc(table(["A"], [["1", "a|b"], []], caption="C")), "| A |  |\n| --- | --- |\n| 1 | a\\|b |\n|\n\n_C_\n"),
    ("blank caption left out", doc(table(["A"], [], caption=" ")), "| A |\n| --- |\n"),
    ("table without headers", doc(table([], [["x"]])), "|  |\n| --- |\n| x |\n"),
    ("table without cells", doc(table([], [])), ""),
    ("figure without alt or caption", doc(figure("src")), "![](src)\n"),
    ("figure alt is text, caption below", doc(figure("s", caption="Cap", alt="A *b*")),
     "![A \\*b\\*](s)\n\n_Cap_\n"),
    ("figure caption with emphasis", doc(figure("s", caption=[Em("Cap")])), "![](s)\n\n_*Cap*_\n"),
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
    ("skill children in their order",
     doc(skill("Skill", "Ships it", skill("Precondition", "Have access"), skill("Step", "Run", order="2"),
               skill("Step", "Check"), title="Deploy")),
     "## Deploy\n\nShips it\n\n### Prerequisites\n\nHave access\n\n### Steps\n\n2. Run\n1. Check\n"),
    ("each run of steps is one list",
     doc(skill("Skill", "", skill("Step", "a"), skill("Verify", "v"), skill("Step", "b"))),
     "## Skill\n\n### Steps\n\n1. a\n\n### Verification\n\nv\n\n### Steps\n\n1. b\n"),
    ("skill named by attribute", doc(skill("Skill", name="deploy-web")), "## deploy-web\n"),
    ("skill without name", doc(skill("Skill")), "## Skill\n"),
    ("empty skill title beats the name attribute", doc(skill("Skill", title="", name="n"), hr()), "## \n\n---\n"),
    ("verify titled block is headed by its type and title", doc(skill("Verify", "ok", title="Smoke test")),
     "## Verification: Smoke test\n\nok\n"),
    ("skill children one level deeper", doc(skill("Scenario", "", skill("RedFlag", "no"))),
     "## Scenario\n\n### Anti-patterns\n\nno\n"),
    ("step title and children written",
     doc(skill("Skill", "", skill("Step", "s", skill("Example", "e"), para("p"), title="T"),
               skill("Step", "", title="U"))),
     "## Skill\n\n### Steps\n\n1. **T**: s\n   ## Examples\n   \n   e\n\n   p\n1. **U**\n"),
    ("code holding a fence gets a longer one", doc(code("a\n```\n  ````x\nb")),
     "`````\na\n```\n  ````x\nb\n`````\n"),
    ("footnotes numbered, defined after the document",
     doc(para("a", Fn("one"), " b", Fn(Em("two"))), ul(item([T("c"), Fn("three")]))),
     "a[^1] b[^2]\n\n- c[^3]\n\n[^1]: one\n\n[^2]: *two*\n\n[^3]: three\n"),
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
    assert md(skill(skill_type, "c", title="kept")) == "## %s: kept\n\nc\n" % heading
    assert md(skill(skill_type, "c")) == "## %s\n\nc\n" % heading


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
    # Literal markup characters are escaped where they would be markup.
    ([T("*_[`")], "\\*\\_\\[\\`"),
    ([T("a * b snake_case 2*3 x_ _y a\\b c\\* d\\")], "a * b snake_case 2\\*3 x\\_ \\_y a\\b c\\\\\\* d\\\\"),
    ([T("&amp; &#38; &#x26; & a&b")], "\\&amp; \\&#38; \\&#x26; & a&b"),
    ([T("[x](y) ]")], "\\[x\\](y) \\]"),
    ([T("# h")], "\\# h"), ([T("#hash")], "#hash"), ([T("- a")], "\\- a"), ([T("+ a")], "\\+ a"),
    ([T("-a")], "-a"), ([T("1. a")], "1\\. a"), ([T("12) a")], "12\\) a"), ([T("2024. a")], "2024\\. a"),
    ([T("> q")], "\\> q"), ([T("---")], "\\---"), ([T("===")], "\\==="), ([T("~~~ x")], "\\~~~ x"),
    ([T("a"), SOFT, T("- b")], "a\n\\- b"), ([T("a\n# b")], "a\n\\# b"), ([T("x - y # z")], "x - y # z"),
    # Text that would open raw HTML or an autolink is escaped; "<" before a
    # blank, a digit or a comparison stays.
    ([T("<script>alert(1)</script> a < b <3 <!-- c --> <?x <#a> a<=b <<")],
     "\\<script>alert(1)\\</script> a < b <3 \\<!-- c --> \\<?x \\<#a> a<=b <<"),
    ([Img("alt", "s")], "![alt](s)"),
    ([Ref("fig1")], "[fig1](#fig1)"),
    ([Em("a", Fn("note ", Em("x")))], "*a[^note *x*]*"),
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


_PUNCT = set("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")
_MARKER = re.compile(r" {0,3}(?:#{1,6}(?=[ \t\n\r]|$)|[-+*](?=[ \t\n\r]|$)|([-*_=])[ \t]*(?:\1[ \t]*)*(?=[\n\r]|$)"
                     r"|>|~~~|\d{1,9}(?=[.)](?:[ \t\n\r]|$)))")
_ENTITY = re.compile(r"&(?:#[0-9]{1,8};|#[xX][0-9a-fA-F]{1,8};|[A-Za-z][A-Za-z0-9]{0,31};)")


def _escape(text, line_start):
    """Text as the writer escapes it, the slow way: where each character
    would be markup."""
    marks = set()
    starts = ([0] if line_start else []) + [m.end() for m in re.finditer("\n", text)]
    for at in starts:
        m = _MARKER.match(text, at)
        if m:
            end = m.end()
            i = at
            while text[i] == " ":
                i += 1
            marks.add(end if text[i].isdigit() else i)
    out = []
    for i, c in enumerate(text):
        before = text[i - 1] if i else None
        after = text[i + 1] if i + 1 < len(text) else None
        blank = " \t\n\r"
        if i in marks:
            esc = True
        elif c == "\\":
            esc = after is None or after in _PUNCT
        elif c in "*_":
            esc = before is None or after is None or not (
                (before in blank and after in blank)
                or (c == "_" and before.isascii() and before.isalnum() and after.isascii() and after.isalnum()))
        elif c in "`[]":
            esc = True
        elif c == "<":
            esc = after is not None and after not in " \t\n\r=<" and not (after.isascii() and after.isdigit())
        elif c == "&":
            esc = bool(_ENTITY.match(text, i))
        else:
            esc = False
        out.append("\\" + c if esc else c)
    return "".join(out)


def _joined(run):
    out = []
    for i in run:
        if i["type"] == "Text" and out and out[-1]["type"] == "Text":
            out[-1] = {"type": "Text", "text": out[-1]["text"] + i["text"]}
        else:
            out.append(i)
    return out


def _md(run, line_start=True, top=True):
    """A run as the writer writes it: adjacent texts of a block's own runs
    escaped as one, nested runs text by text."""
    out = []
    for i in _joined(run) if top else run:
        t = i["type"]
        if t == "Text":
            written = "".join(out)
            start = line_start if not written else written.endswith("\n")
            out.append(_escape(i["text"], start))
        elif t == "Emphasis":
            out.append("*" + _md(i["content"], False, False) + "*")
        elif t == "Strong":
            out.append("**" + _md(i["content"], False, False) + "**")
        elif t == "InlineCode":
            code = i["code"]
            fence = "`" * (max((len(r) for r in re.findall("`+", code)), default=0) + 1)
            pad = code[:1] == "`" or code[-1:] == "`" or (len(code) >= 2 and code[0] == code[-1] == " " and code.strip(" "))
            out.append(fence + (" " + code + " " if pad else code) + fence)
        elif t == "Link":
            out.append("[" + _md(i["text"], False, False) + "](" + i["url"] + ")")
        elif t == "Image":
            out.append("![" + _escape(i["alt"], False) + "](" + i["src"] + ")")
        elif t == "Reference":
            out.append("[" + i["target"] + "](#" + i["target"] + ")")
        elif t == "Footnote":
            out.append("[^" + _md(i["content"], False, False) + "]")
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
        out.append("#" * depth + " " + _md(k["title"], False) + "\n")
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
            out.append("**%s:** %s\n\n%s\n" % (label, _md(k["title"], False), _md(k["content"])))
    elif t == "Callout":
        out.append("> **%s:** %s\n" % (k["callout_type"], _md(k["content"], False)))
    elif t == "CodeBlock":
        code = _rtrim(k["code"])
        fence = "`" * max([3] + [len(m) + 1 for m in re.findall(r"(?m)^ {0,3}(`+)", code)])
        out.append(fence + (k["lang"] or "") + "\n" + code + "\n" + fence + "\n")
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
        text = _md(k["caption"], False) if k["caption"] is not None else t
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
        for n_child, c in enumerate(it["children"]):
            if n_child:
                out.append("\n")
            if c["kind"]["type"] == "List":
                _ref_list(out, c["kind"]["items"], c["kind"]["ordered"], indent + len(marker))
            else:
                scratch = []
                _ref_block(scratch, c, 2)
                for line in _lines("".join(scratch)):
                    out.append(child_pad + line + "\n")


def _ref_skill(out, k, depth):
    if k["skill_type"] != "Skill":
        title = ": " + _md(k["title"], False) if k["title"] else ""
        out.append("#" * depth + " " + HEADING[k["skill_type"]] + title + "\n")
        if k["content"]:
            out.append("\n" + _md(k["content"]) + "\n")
        for c in k["children"]:
            _blank_line(out)
            _ref_block(out, c, depth + 1)
        return
    if k["title"] is not None:
        name = _md(k["title"], False)
    else:
        name = k["attrs"]["pairs"].get("name", "Skill")
    out.append("#" * depth + " " + name + "\n")
    if k["content"]:
        out.append("\n" + _md(k["content"]) + "\n")
    in_steps = False
    for c in k["children"]:
        s = c["kind"]
        if not (s["type"] == "SkillBlock" and s["skill_type"] == "Step"):
            in_steps = False
            _blank_line(out)
            _ref_block(out, c, depth + 1)
            continue
        if not in_steps:
            _blank_line(out)
            out.append("#" * (depth + 1) + " Steps\n\n")
            in_steps = True
        title = ""
        if s["title"]:
            title = "**" + _md(s["title"], False) + "**" + (": " if s["content"] else "")
        content = _md(s["content"], not title)
        marker = "%s. " % s["attrs"]["pairs"].get("order", "1")
        out.append(marker + title + content + "\n")
        for n_child, c in enumerate(s["children"]):
            if n_child:
                out.append("\n")
            scratch = []
            _ref_block(scratch, c, 2)
            for line in _lines("".join(scratch)):
                out.append(" " * len(marker) + line + "\n")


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


# ---------------------------------------------------------------- reading back the text

_INLINE_TYPES = {"Text", "Emphasis", "Strong", "InlineCode", "Link", "Image", "Reference", "Footnote", "SoftBreak",
                 "HardBreak"}


def written_text(json_ir):
    """Every character of a document's text but white space, in the order
    the Markdown writer writes it: a caption after its table or image, the
    footnotes of a block's runs after the document. Labels the writer adds
    ("Steps", "Note:") are not text of the document."""
    out, notes = [], []

    def run(r, top):
        for i in r:
            if i["type"] == "Footnote" and top:
                notes.append(i["content"])
            else:
                walk(i, False)

    def walk(x, top=True):
        if isinstance(x, list):
            if x and isinstance(x[0], dict) and x[0].get("type") in _INLINE_TYPES:
                run(x, top)
            else:
                for v in x:
                    walk(v, top)
        elif isinstance(x, dict):
            for k, v in sorted(x.items(), key=lambda kv: kv[0] == "caption"):
                if k in ("text", "code", "alt", "target") and isinstance(v, str):
                    out.append(v)
                elif k not in ("span", "attrs", "meta", "src", "url", "lang", "type"):
                    walk(v, top)

    doc = json.loads(json_ir)
    out.append(doc["metadata"].get("title", ""))
    walk(doc["blocks"])
    for note in notes:  # a note's own notes join the end of the list
        run(note, True)
    return "".join(c for c in "".join(out) if not c.isspace())


def assert_text_reads_back(json_ir, name=""):
    """The document's text is all there, in order, when its Markdown is
    read back (the writer adds labels, so the text read back may hold more)."""
    want = written_text(json_ir)
    got = iter(written_text(tolvane.import_markdown(tolvane.render(json_ir, "markdown"))))
    for i, c in enumerate(want):
        if not any(d == c for d in got):
            raise AssertionError(f"{name}: text lost or changed at {want[max(0, i - 40):i + 20]!r}")


@pytest.mark.parametrize("source, expected", [
    ("\\*stars\\* and \\_under\\_ and a\\*b\n", "*stars* and _under_ and a*b"),
    ("\\- not an item\n", "- not an item"),
    ("1\\. not a list, \\# not a heading\n", "1. not a list, # not a heading"),
    ("`code` then \\`tick\\` and \\[not\\](a link)\n", "code then `tick` and [not](a link)"),
    ("&amp; stays &amp; and <b> is text\n", "&amp; stays &amp; and <b> is text"),
])
def test_literal_text_reads_back_as_text(source, expected):
    back = json.loads(tolvane.import_markdown(tolvane.compile(source, "md")))["blocks"]
    assert [b["kind"]["type"] for b in back] == ["Paragraph"]
    assert _plain(back[0]["kind"]["content"]).replace("{code:code}", "code") == expected


def _own_documents():
    paths = sorted(ROOT.glob("tests/**/*.vyr")) + sorted(ROOT.glob("examples/**/*.vyr"))
    return [(p.relative_to(ROOT).as_posix(), tolvane.parse(p.read_text(encoding="utf-8"))) for p in paths] + [
        ("canonical.ir.json", (ROOT / "tests/golden/writers/canonical.ir.json").read_text(encoding="utf-8"))]


def test_the_text_of_our_own_documents_reads_back():
    for name, ir in _own_documents():
        assert_text_reads_back(ir, name)


@pytest.mark.heavy
def test_the_text_of_the_corpora_reads_back(corpora):
    for page in sorted((corpora / "html").iterdir()):
        if (page / "source.html").is_file():
            source = (page / "source.html").read_text(encoding="utf-8", errors="replace")
            assert_text_reads_back(tolvane.import_html(source), page.name)
    for skill_md in sorted((corpora / "skills").glob("*.md")):
        block = tolvane.import_skill_md(skill_md.read_text(encoding="utf-8", errors="replace"))
        assert_text_reads_back('{"metadata": {}, "blocks": [' + block + "]}", skill_md.name)
    for md_file in sorted((corpora / "markdown").rglob("*")):
        if md_file.suffix in (".md", ".txt"):
            source = md_file.read_text(encoding="utf-8", errors="replace")
            assert_text_reads_back(tolvane.import_markdown(source), md_file.name)
