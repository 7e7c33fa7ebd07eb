"""The LML writer in its five modes: the document frame and legend line,
long and short tags, attribute quoting, media attributes and number forms,
closing-tag rules, the compact mode's dropped examples and the aggressive
mode's shorthand."""

import pathlib

import pytest

import tolvane
from ir_build import (HARD, SOFT, Code, Em, Fn, Img, Link, Ref, St, T, audio, callout, code, doc, figure, hr,
                      item, ol, para, quote, section, semantic, skill, table, ul, video)

ROOT = pathlib.Path(__file__).resolve().parent.parent
LEGEND = ("# Tags: SK=Skill ST=Step VER=Verify PRE=Precondition OC=OutputContract DEC=Decision TL=Tool "
          "FB=Fallback RF=RedFlag EX=Example CL=Claim EV=Evidence DEF=Definition THM=Theorem ASM=Assumption "
          "RES=Result CON=Conclusion REQ=Requirement REC=Recommendation N=Note W=Warning I=Info T=Tip\n")
MODES = ["lml", "lml-compact", "lml-conservative", "lml-moderate", "lml-aggressive"]


def render(fmt, *blocks, **metadata):
    return tolvane.render(doc(*blocks, **metadata), fmt)


def inner(fmt, *blocks):
    """The blocks' text without the document frame."""
    out = render(fmt, *blocks)
    if fmt in ("lml-conservative", "lml-moderate"):
        assert out.startswith(LEGEND)
        out = out[len(LEGEND):]
    if fmt in ("lml", "lml-compact", "lml-conservative"):
        assert out.startswith("[DOC]\n") and out.endswith("[/DOC]\n")
        out = out[len("[DOC]\n"):-len("[/DOC]\n")]
    return out


def test_legend_is_one_line_of_280_bytes():
    legend = render("lml-moderate")
    assert legend == LEGEND
    assert len(legend.encode()) == 280 and legend.count("\n") == 1 and legend.endswith("\n")


@pytest.mark.parametrize("fmt,expected", [
    ("lml", "[DOC]\n[/DOC]\n"),
    ("lml-compact", "[DOC]\n[/DOC]\n"),
    ("lml-conservative", LEGEND + "[DOC]\n[/DOC]\n"),
    ("lml-moderate", LEGEND),
    ("lml-aggressive", ""),
])
def test_empty_document(fmt, expected):
    assert render(fmt) == expected


@pytest.mark.parametrize("fmt,expected", [
    ("lml", '[DOC title="My Doc" version=1]\n[/DOC]\n'),
    ("lml-conservative", LEGEND + '[DOC title="My Doc" version=1]\n[/DOC]\n'),
    ("lml-moderate", LEGEND + "#title: My Doc\n#version: 1\n"),
    ("lml-aggressive", "#title: My Doc\n#version: 1\n"),
])
def test_metadata(fmt, expected):
    assert render(fmt, title="My Doc", version="1") == expected


def test_metadata_keys_in_byte_order_and_raw_in_comment_lines():
    assert render("lml", B="x", a="y z", c="") == '[DOC B=x a="y z" c=""]\n[/DOC]\n'
    assert render("lml-aggressive", B="x", a='q"]') == '#B: x\n#a: q"]\n'


@pytest.mark.parametrize("value,written", [
    ("plain", "plain"), ("", '""'), ("a b", '"a b"'), ('say "hi"', '"say "hi""'), ("a]b", '"a]b"'),
    ("tab\there", "tab\there"), ("line\nfeed", "line\nfeed"), ("x=y,z", "x=y,z"),
])
def test_attribute_quoting(value, written):
    assert inner("lml", section("T", k=value)) == "[SECTION k=%s] T\n[/SECTION]\n" % written


BLOCKS = [
    ("section", section("Introduction", para("Hello"), id="intro"),
     {"lml": "[SECTION id=intro] Introduction\nHello\n\n[/SECTION]\n",
      "lml-aggressive": "# Introduction\nHello\n\n"}),
    ("claim", semantic("Claim", "C", title="T", confidence="0.9"),
     {"lml": "[CLAIM confidence=0.9] T\nC\n\n", "lml-conservative": "[CL confidence=0.9] T\nC\n\n",
      "lml-aggressive": "@claim: T \u2014 C\n\n"}),
    ("claim without title", semantic("Claim", "C"),
     {"lml": "[CLAIM]\nC\n\n", "lml-moderate": "[CL]\nC\n\n", "lml-aggressive": "@claim: C\n\n"}),
    ("tip callout drops its id", callout("Tip", "text", id="x"),
     {"lml": "[TIP] text\n\n", "lml-moderate": "[T] text\n\n", "lml-aggressive": "> [TIP] text\n\n"}),
    ("warning callout", callout("Warning", "text"),
     {"lml-conservative": "[W] text\n\n", "lml-aggressive": "> [WARNING] text\n\n"}),
    ("code ending in a line feed", code("x\n", lang="py", id="c"),
     {"lml": "[CODE lang=py]\nx\n[/CODE]\n\n", "lml-aggressive": "```py\nx\n```\n\n"}),
    ("code without line feed", code("x"), {"lml": "[CODE]\nx\n[/CODE]\n\n", "lml-aggressive": "```\nx\n```\n\n"}),
    ("empty code", code("", lang="a b"), {"lml": '[CODE lang="a b"]\n\n[/CODE]\n\n',
                                           "lml-aggressive": "```a b\n\n```\n\n"}),
    ("table", table(["A", "B"], [["1", "2"], ["3"]], caption=[Em("C")], id="t"),
     {"lml": "[TABLE id=t] C\n| A | B |\n| --- | --- |\n| 1 | 2 |\n| 3 |\n[/TABLE]\n\n",
      "lml-aggressive": "@table: C\n| A | B |\n| --- | --- |\n| 1 | 2 |\n| 3 |\n\n"}),
    ("table without headers", table([], [["x"]]),
     {"lml": "[TABLE]\n|\n|\n| x |\n[/TABLE]\n\n", "lml-aggressive": "@table:\n|\n|\n| x |\n\n"}),
    ("figure", figure("a.png", alt="Logo", width=100),
     {"lml": "[FIGURE src=a.png alt=Logo width=100]\n\n", "lml-aggressive": "@fig(src=a.png, alt=Logo, w=100)\n\n"}),
    ("figure with id and spaced alt", figure("a.png", alt="A logo", id="f1"),
     {"lml": '[FIGURE id=f1 src=a.png alt="A logo"]\n\n',
      "lml-aggressive": '@fig(src=a.png, alt="A logo"(id=f1))\n\n'}),
    ("audio in full", audio("a b.ogg", caption=[St("Cap")], id="a", pairs={"k": "v"}, alt="", width=1, height=2,
                            duration=2.5, mime="audio/ogg", poster="p q.png"),
     {"lml": '[AUDIO id=a k=v src="a b.ogg" alt="" width=1 height=2 duration=2.5 mime=audio/ogg '
             'poster="p q.png"] Cap\n\n',
      "lml-aggressive": '@audio(src=a b.ogg, alt="", w=1, h=2, dur=2.5, poster="p q.png"(id=a, k=v)): Cap\n\n'}),
    ("video without src", video(""), {"lml": '[VIDEO src=""]\n\n', "lml-aggressive": "@vid(src=)\n\n"}),
    ("quote", quote(para("a"), para("b")),
     {"lml": "[QUOTE]\na\n\nb\n\n[/QUOTE]\n\n", "lml-aggressive": "> a\n\n> b\n\n"}),
    ("quote of other blocks", quote(section("S"), hr()),
     {"lml": "[QUOTE]\n[SECTION] S\n[/SECTION]\n---\n\n[/QUOTE]\n\n", "lml-aggressive": "> ## S\n> ---\n\n"}),
    ("empty quote", quote(), {"lml": "[QUOTE]\n[/QUOTE]\n\n", "lml-aggressive": ""}),
    ("lists are not indented", ul(item("a", ol("x", "y")), "b"),
     {"lml": "- a\n1. x\n2. y\n\n- b\n\n", "lml-aggressive": "- a\n1. x\n2. y\n\n- b\n\n"}),
    ("empty list", ol(), {"lml": "\n", "lml-aggressive": "\n"}),
    ("thematic break", hr(), {"lml": "---\n\n", "lml-aggressive": "---\n\n"}),
]


@pytest.mark.parametrize("block,expected", [c[1:] for c in BLOCKS], ids=[c[0] for c in BLOCKS])
def test_blocks(block, expected):
    for fmt, text in expected.items():
        assert inner(fmt, block) == text, fmt
    if "lml" in expected:  # no skill blocks here: the compact mode writes what "lml" writes
        assert inner("lml-compact", block) == expected["lml"]


INLINES = [
    ([T("a"), Em("b"), St(Em("c")), Code("`d`")], "abc`d`"),
    ([Link("u", "docs")], "docs (u)"),
    ([Link("u", Em("x"), Ref("r"))], "x@r (u)"),
    ([Img("alt", "s.png")], "![alt](s.png)"),
    ([Ref("fig1")], "@fig1"),
    ([T("a"), Fn("note ", St("b")), T("c")], "anote bc"),
    ([T("a"), SOFT, T("b"), HARD, T("c")], "a b\nc"),
]


@pytest.mark.parametrize("inlines,expected", INLINES)
@pytest.mark.parametrize("fmt", MODES)
def test_plain_inline_text(fmt, inlines, expected):
    assert inner(fmt, para(*inlines)) == expected + "\n\n"


@pytest.mark.parametrize("duration,text", [
    (12.0, "12"), (2.5, "2.5"), (0.1, "0.1"), (1e21, "1" + "0" * 21), (1e-7, "0.0000001"), (-3.0, "-3"),
    (-0.0, "-0"), (123456.789, "123456.789"), (5e-324, "0." + "0" * 323 + "5"),
])
def test_duration_is_the_shortest_plain_decimal(duration, text):
    assert inner("lml", video("v", duration=duration)) == "[VIDEO src=v duration=%s]\n\n" % text
    assert inner("lml-aggressive", video("v", duration=duration)) == "@vid(src=v, dur=%s)\n\n" % text


@pytest.mark.parametrize("value,text", [("inf", "inf"), ("-Infinity", "-inf"), ("nan", "NaN"), ("-NaN", "NaN")])
def test_non_finite_durations(value, text):
    source = "@audio[src=a.ogg, duration=%s]\n" % value
    assert tolvane.compile(source, "lml") == "[DOC]\n[AUDIO src=a.ogg duration=%s]\n\n[/DOC]\n" % text
    assert tolvane.compile(source, "lml-aggressive") == "@audio(src=a.ogg, dur=%s)\n\n" % text


# ---------------------------------------------------------------- skill blocks

SKILL_TAGS = [
    ("Skill", "SKILL", "SK", "@skill"), ("Step", "STEP", "ST", "@step"), ("Verify", "VERIFY", "VER", "@verify"),
    ("Precondition", "PRECONDITION", "PRE", "@pre"), ("OutputContract", "OUTPUT_CONTRACT", "OC", "@output"),
    ("Decision", "DECISION", "DEC", "@decision"), ("Tool", "TOOL", "TL", "@tool"),
    ("Fallback", "FALLBACK", "FB", "@fallback"), ("RedFlag", "RED_FLAG", "RF", "@redflag"),
    ("Example", "EXAMPLE", "EX", "@example"), ("Scenario", "SCENARIO", "SCN", "@scenario"),
    ("ArtifactSkill", "ARTIFACT_SKILL", "ART", "@artifact_skill"),
    ("InputSchema", "INPUT_SCHEMA", "INP", "@input_schema"), ("Template", "TEMPLATE", "TPL", "@template"),
    ("Binding", "BINDING", "BND", "@binding"), ("Generate", "GENERATE", "GEN", "@generate"),
    ("Export", "EXPORT", "EXP", "@export"),
]


@pytest.mark.parametrize("skill_type,long,short,marker", SKILL_TAGS)
def test_skill_tags(skill_type, long, short, marker):
    b = skill(skill_type, "c", para("p"), title="T", id="i")
    assert inner("lml", b) == "[%s id=i] T\nc\np\n\n[/%s]\n\n" % (long, long)
    assert inner("lml-conservative", b) == "[%s id=i] T\nc\np\n\n[/%s]\n\n" % (short, short)
    assert inner("lml-moderate", b) == "[%s id=i] T\nc\np\n\n[/%s]\n\n" % (short, short)
    assert inner("lml-aggressive", b) == "%s(id=i): T c\np\n\n" % marker


SEMANTIC_TAGS = [
    ("Claim", "CLAIM", "CL"), ("Evidence", "EVIDENCE", "EV"), ("Definition", "DEFINITION", "DEF"),
    ("Theorem", "THEOREM", "THM"), ("Assumption", "ASSUMPTION", "ASM"), ("Result", "RESULT", "RES"),
    ("Conclusion", "CONCLUSION", "CON"), ("Requirement", "REQUIREMENT", "REQ"),
    ("Recommendation", "RECOMMENDATION", "REC"),
]


@pytest.mark.parametrize("block_type,long,short", SEMANTIC_TAGS)
def test_semantic_tags(block_type, long, short):
    b = semantic(block_type, "c", id="i")
    assert inner("lml", b) == "[%s id=i]\nc\n\n" % long
    assert inner("lml-moderate", b) == "[%s id=i]\nc\n\n" % short
    assert inner("lml-aggressive", b) == "@%s: c\n\n" % block_type.lower()


@pytest.mark.parametrize("fmt,expected", [
    ("lml", "[SKILL]\n[/SKILL]\n\n"), ("lml-compact", "[SKILL]\n[/SKILL]\n\n"),
    ("lml-conservative", "[SK]\n[/SK]\n\n"), ("lml-moderate", "[SK]\n\n"), ("lml-aggressive", "@skill\n"),
])
def test_childless_skill_closing_tag(fmt, expected):
    assert inner(fmt, skill("Skill")) == expected


@pytest.mark.parametrize("fmt", ["lml", "lml-conservative", "lml-moderate", "lml-compact"])
def test_childless_leaves_never_close(fmt):
    out = inner(fmt, skill("Step", "s"), skill("Scenario"))
    assert "[/" not in out


def test_compact_drops_examples_everywhere():
    b = skill("Skill", "", skill("Step", "s", skill("Example", "nested")), skill("Example", "e", para("x")),
              title="S")
    assert inner("lml-compact", b) == "[SKILL] S\n[STEP]\ns\n[/STEP]\n\n[/SKILL]\n\n"
    assert "EXAMPLE" in inner("lml", b)
    assert inner("lml-compact", quote(skill("Example", "e")), ul(item("i", skill("Example")))) == \
        "[QUOTE]\n[/QUOTE]\n\n- i\n\n"


def test_compact_equals_lml_without_examples():
    source = (ROOT / "examples" / "deploy-skill.vyr").read_text(encoding="utf-8")
    assert tolvane.compile(source, "lml-compact") == tolvane.compile(source, "lml")


AGGRESSIVE = [
    ("document", doc(section("Intro", para("Hi"), section("Sub")), title="T"), "#title: T\n# Intro\nHi\n\n## Sub\n"),
    ("step", doc(skill("Step", "Run tests", order="1")), "@step(order=1): Run tests\n"),
    ("skill without title", doc(skill("Skill", "Ships it", skill("Step", "x"), id="deploy")),
     "@skill(id=deploy):\nShips it\n@step: x\n"),
    ("skill with title", doc(skill("Skill", "Ships it", skill("Step", "x"), id="deploy", title="Deploy")),
     "@skill(id=deploy): Deploy Ships it\n@step: x\n"),
    ("skill with children only", doc(skill("Skill", "", skill("Step", "x"))), "@skill:\n@step: x\n"),
    ("bare skill", doc(skill("Verify", name="v")), "@verify(name=v)\n"),
    ("title without content", doc(skill("Tool", title="T")), "@tool: T\n"),
    ("title and content on one line", doc(skill("Step", "s", title="My step")), "@step: My step s\n"),
    ("attribute values with spaces are bare", doc(skill("Step", "s", label="My step", q='a"]')),
     '@step(label=My step, q=a"]): s\n'),
    ("claim", doc(semantic("Claim", "C", title="T")), "@claim: T \u2014 C\n\n"),
    ("block quote", doc(quote(para("a"), para("b"))), "> a\n\n> b\n\n"),
    ("media mime never written", doc(video("v.mp4", mime="video/mp4", caption="C")), "@vid(src=v.mp4): C\n\n"),
    ("list children deeper", doc(ul(item("a", section("S")))), "- a\n## S\n\n"),
    ("section depth inside quote", doc(quote(section("Q", section("R")))), "> ## Q\n### R\n"),
]


@pytest.mark.parametrize("source,expected", [c[1:] for c in AGGRESSIVE], ids=[c[0] for c in AGGRESSIVE])
def test_aggressive(source, expected):
    assert tolvane.render(source, "lml-aggressive") == expected


def test_compile_and_cli(tmp_path, vyr):
    source = "#title: T\n\n@claim[c1]: Fast\nCaching halves latency.\n"
    path = tmp_path / "d.vyr"
    path.write_text(source, encoding="utf-8")
    for fmt in MODES:
        assert vyr("compile", path, "-f", fmt, check=0).stdout == tolvane.compile(source, fmt)
    assert tolvane.compile(source, "lml") == "[DOC title=T]\n[CLAIM id=c1] Fast\nCaching halves latency.\n\n[/DOC]\n"


@pytest.mark.parametrize("fmt", MODES)
def test_golden(fmt):
    # Regenerate with tests/golden/regenerate.py and review the diff.
    golden = ROOT / "tests" / "golden" / "writers"
    source = (golden / "canonical.ir.json").read_text(encoding="utf-8")
    assert tolvane.render(source, fmt) == (golden / ("canonical." + fmt)).read_text(encoding="utf-8")


@pytest.mark.parametrize("fmt", MODES)
def test_deep_trees(fmt):
    out = tolvane.compile("> " * 5000 + "x\n", fmt)
    assert out.count("x") >= 1
    if fmt != "lml-aggressive":
        assert out.count("[QUOTE]") == out.count("[/QUOTE]") >= 60
