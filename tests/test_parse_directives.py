"""Directive lines and the blocks they open: sections, semantic blocks,
callouts, code, tables, media, unknown names and skill blocks."""

import pytest

from irtools import blocks, inlines, shape


def kind(source, index=0):
    return blocks(source)[index]["kind"]


def test_section_takes_its_body_up_to_a_blank_line():
    bs = blocks("@section Intro\nFirst.\n\nSecond.")
    assert [shape(b) for b in bs] == [("Section", ["Intro"], [("Paragraph", ["First."])]), ("Paragraph", ["Second."])]
    assert bs[0]["span"] == {"start": 0, "end": 21}


@pytest.mark.parametrize(
    "line, name_ok, attrs, title",
    [
        ("@section: Introduction", True, {"id": None, "pairs": {}}, ["Introduction"]),
        ("@section[x]: Intro", True, {"id": "x", "pairs": {}}, ["Intro"]),
        ("@section [x]", True, {"id": None, "pairs": {}}, ["[x]"]),
        ("@section[a=1", True, {"id": None, "pairs": {}}, ["[a=1"]),
        ("@section", True, {"id": None, "pairs": {}}, []),
    ],
)
def test_directive_line_split(line, name_ok, attrs, title):
    k = kind(line)
    assert k["type"] == "Section"
    assert k["attrs"] == attrs
    assert inlines(k["title"]) == title


def test_section_body_reads_no_metadata_header():
    k = kind("@section S\n#k: v\n")
    # The body stops at the metadata line; that line then starts a paragraph.
    assert k["children"] == []
    assert [shape(b) for b in blocks("@section S\n#k: v\n")][1] == ("Paragraph", ["#k: v"])


@pytest.mark.parametrize(
    "source, block_type, title, content",
    [
        ("@claim: Water boils\nat 100 °C.", "Claim", ["Water boils"], ["at 100 °C."]),
        ("@claim", "Claim", None, []),
        ("@recommendation[r1] Use caching\n*Really*.\nTwice.", "Recommendation", ["Use caching"], [("em", ["Really"]), ".\nTwice."]),
        ("@theorem\nline1\nline2", "Theorem", None, ["line1\nline2"]),
    ],
)
def test_semantic_blocks(source, block_type, title, content):
    k = kind(source)
    assert k["type"] == "SemanticBlock" and k["block_type"] == block_type
    assert (None if k["title"] is None else inlines(k["title"])) == title
    assert inlines(k["content"]) == content


@pytest.mark.parametrize(
    "source, callout_type, content",
    [
        ("@callout[type=tip]\nUse `grep`.", "Tip", ["Use ", ("code", "grep"), "."]),
        ("@callout[type=warning] Careful\nMind the gap.", "Warning", ["Careful\nMind the gap."]),
        ("@callout[type=Warning]\nx", "Note", ["x"]),
        ("@callout[type=info]: Heads up", "Info", ["Heads up"]),
        ("@callout\nbody", "Note", ["body"]),
        ("@callout", "Note", []),
    ],
)
def test_callouts_keep_their_inline_text(source, callout_type, content):
    k = kind(source)
    assert k["callout_type"] == callout_type
    assert inlines(k["content"]) == content


def test_callout_keeps_its_type_pair():
    assert kind("@callout[type=tip]\nx")["attrs"]["pairs"] == {"type": "tip"}


@pytest.mark.parametrize(
    "source, lang, attrs, code, rest",
    [
        ("@code[lang=python]\na = 1\nb = 2\n\nc", "python", {"id": None, "pairs": {"lang": "python"}}, "a = 1\nb = 2", [("Paragraph", ["c"])]),
        ("@code[python]\nx", None, {"id": "python", "pairs": {}}, "x", []),
        ("@code ignored\n  indented *x*\n@next", None, {"id": None, "pairs": {}}, "  indented *x*", [("Paragraph", ["@next"])]),
    ],
)
def test_code_directive(source, lang, attrs, code, rest):
    bs = blocks(source)
    k = bs[0]["kind"]
    assert (k["type"], k["lang"], k["attrs"], k["code"]) == ("CodeBlock", lang, attrs, code)
    assert [shape(b) for b in bs[1:]] == rest


@pytest.mark.parametrize(
    "body, headers, rows",
    [
        ("| Item | Cost |\n|---|---|\n| Tea | 2 |", [["Item"], ["Cost"]], [[["Tea"], ["2"]]]),
        ("| a | b |\n| c |", [["a"], ["b"]], [[["c"]]]),
        ("|---|---|\n| x | y |", [], [[["x"], ["y"]]]),
        ("||a||b||\n| *e* | |", [["a"], [], ["b"]], [[[("em", ["e"])], []]]),
        ("  | h |  \n\n", [["h"]], []),
    ],
)
def test_tables(body, headers, rows):
    k = kind("@table: Prices\n" + body)
    assert [inlines(h) for h in k["headers"]] == headers
    assert [[inlines(c) for c in row] for row in k["rows"]] == rows


def test_table_caption_absent_when_empty():
    assert kind("@table\n| a |")["caption"] is None
    assert inlines(kind("@table: Prices\n| a |")["caption"]) == ["Prices"]


def test_figure_attributes_and_meta():
    k = kind("@figure[src=cat.png, width=640, height=abc, alt=Cat, class=wide]: A cat")
    assert k["type"] == "Figure"
    assert k["src"] == "cat.png"
    assert k["meta"] == {"alt": "Cat", "width": 640}
    assert k["attrs"] == {"id": None, "pairs": {"class": "wide"}}
    assert inlines(k["caption"]) == ["A cat"]


@pytest.mark.parametrize(
    "attr, meta",
    [
        ("width=+7", {"width": 7}),
        ("width=-7", {}),
        ("width=4294967295", {"width": 4294967295}),
        ("width=4294967296", {}),
        ("width=7px", {}),
        ("width=", {}),
        ("duration=2.5", {"duration": 2.5}),
        ("duration=3", {"duration": 3.0}),
        ("duration=-1e3", {"duration": -1000.0}),
        ("duration=.5", {"duration": 0.5}),
        ("duration=1.", {"duration": 1.0}),
        ("duration=1e", {}),
        ("duration=0x10", {}),
        ("duration=abc", {}),
        ("duration=NaN", {"duration": None}),
        ("duration=INF", {"duration": None}),
        ("duration=-infinity", {"duration": None}),
        ("mime=video/mp4", {"mime": "video/mp4"}),
        ("poster=p.png", {"poster": "p.png"}),
    ],
)
def test_media_meta_forms(attr, meta):
    k = kind(f"@video[src=v.mp4, {attr}]")
    assert k["meta"] == meta
    assert k["attrs"]["pairs"] == {}


def test_audio_without_src():
    k = kind("@audio")
    assert (k["type"], k["src"], k["meta"], k["caption"]) == ("Audio", "", {}, None)


def test_media_consumes_no_body():
    bs = blocks("@figure[src=a.png]: A\nCaption-like text.\n- item")
    assert [shape(b) for b in bs] == [("Figure",), ("Paragraph", ["Caption-like text."]), ("List", False, [(["item"], [])])]
    assert bs[0]["span"] == {"start": 0, "end": 21}


@pytest.mark.parametrize(
    "source, shapes",
    [
        ("@widget foo\nmore", [("Paragraph", ["@widget foo more"])]),
        ("@ref[intro] explains this.\nMore.", [("Paragraph", [("ref", "intro"), " explains this. More."])]),
        ("@", [("Paragraph", ["@"])]),
        ("@/step", [("Paragraph", ["@/step"])]),
        ("@x[a=1]: *b*", [("Paragraph", ["@x", "[a=1]: ", ("em", ["b"])])]),
    ],
)
def test_unknown_directives_keep_their_text(source, shapes):
    assert [shape(b) for b in blocks(source)] == shapes


SKILL = "@skill[name=deploy]: Deploy\nIntro line.\n@step: Build\nRun make.\n@verify\nCheck output.\n@/skill"


def test_skill_with_children():
    bs = blocks(SKILL)
    assert len(bs) == 1
    assert shape(bs[0]) == (
        "SkillBlock", "Skill", ["Deploy"], ["Intro line."],
        [("SkillBlock", "Step", ["Build"], ["Run make."], []), ("SkillBlock", "Verify", None, ["Check output."], [])],
    )
    assert bs[0]["span"] == {"start": 0, "end": len(SKILL)}
    assert bs[0]["kind"]["attrs"] == {"id": None, "pairs": {"name": "deploy"}}
    step = bs[0]["kind"]["children"][0]
    assert step["span"] == {"start": SKILL.index("@step"), "end": SKILL.index("\n@verify")}


def test_scenario_closed_by_the_skill_closer():
    src = "@skill: S\n@scenario: Sc\nbody\n@/skill\nafter"
    bs = blocks(src)
    assert shape(bs[0]) == ("SkillBlock", "Skill", ["S"], [], [("SkillBlock", "Scenario", ["Sc"], ["body"], [])])
    assert bs[0]["span"]["end"] == src.index("\nafter")
    assert bs[0]["kind"]["children"][0]["span"]["end"] == src.index("\n@/skill")
    assert shape(bs[1]) == ("Paragraph", ["after"])


@pytest.mark.parametrize(
    "source, shapes",
    [
        # Leaves swallow blank lines and paragraphs up to the next "@" line.
        ("@step: A\none\n\n  two  \n@step: B", [("SkillBlock", "Step", ["A"], ["one\ntwo"], []), ("SkillBlock", "Step", ["B"], [], [])]),
        ("@step\nx\n  @anything", [("SkillBlock", "Step", None, ["x"], []), ("Paragraph", ["  @anything"])]),
        # A leaf's own closer ends it and, at top level, is a paragraph.
        ("@step\nx\n@/step", [("SkillBlock", "Step", None, ["x"], []), ("Paragraph", ["@/step"])]),
        # Inside a container, non-skill directives are plain (trimmed) content.
        ("@skill\n  @callout[type=tip] x  \n@/skill", [("SkillBlock", "Skill", None, ["@callout", "[type=tip] x"], [])]),
        # A container without its closer runs to the end.
        ("@skill: S\n@step: A\na\n\nb", [("SkillBlock", "Skill", ["S"], [], [("SkillBlock", "Step", ["A"], ["a\nb"], [])])]),
        # A closer of another name ends the container unconsumed.
        ("@scenario\nx\n@/skill\ny", [("SkillBlock", "Scenario", None, ["x"], []), ("Paragraph", ["@/skill y"])]),
        ("@skill\n  @step[id=s]: Indented\n  text\n@/skill", [("SkillBlock", "Skill", None, [], [("SkillBlock", "Step", ["Indented"], ["text"], [])])]),
        ("@artifact_skill\n@skill\n@/skill\n@/artifact_skill", [("SkillBlock", "ArtifactSkill", None, [], [("SkillBlock", "Skill", None, [], [])])]),
    ],
)
def test_skill_block_rules(source, shapes):
    assert [shape(b) for b in blocks(source)] == shapes


def test_skill_end_offset_covers_consumed_blank_lines():
    src = "@step: A\nx\n\n\n@step: B"
    first = blocks(src)[0]
    assert first["span"] == {"start": 0, "end": src.index("\n@step: B")}
    src = "@skill\n\n@/skill"
    assert blocks(src)[0]["span"] == {"start": 0, "end": len(src)}


@pytest.mark.parametrize("name", [
    "skill", "step", "verify", "precondition", "output_contract", "decision", "tool", "fallback", "red_flag",
    "example", "scenario", "artifact_skill", "input_schema", "template", "binding", "generate", "export",
])
def test_every_skill_directive_name(name):
    expected = "".join(p.capitalize() for p in name.split("_"))
    expected = {"RedFlag": "RedFlag", "OutputContract": "OutputContract"}.get(expected, expected)
    assert kind(f"@{name}: T")["skill_type"] == expected

