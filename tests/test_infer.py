"""infer(): the eight rules, the threshold, the walk and the rewritten blocks."""

import json
import math

import pytest

import tolvane


def blocks(source, *args, **kwargs):
    return json.loads(tolvane.infer(source, *args, **kwargs))["blocks"]


def inferred(source, *args, **kwargs):
    """(block_type, confidence, rule) of each top-level block; None where not inferred."""
    out = []
    for b in blocks(source, *args, **kwargs):
        k = b["kind"]
        if k["type"] == "SemanticBlock" and "_vyr_inferred" in k["attrs"]["pairs"]:
            p = k["attrs"]["pairs"]
            out.append((k["block_type"], p["_vyr_confidence"], p["_vyr_infer_rule"]))
        else:
            out.append(None)
    return out


def one(source, *args, **kwargs):
    got = inferred(source, *args, **kwargs)
    assert len(got) == 1, got
    return got[0]


DEF = ("Definition", "0.80", "paragraph_definition")
REC = ("Recommendation", "0.75", "paragraph_recommendation")
CON = ("Conclusion", "0.75", "paragraph_conclusion")
ASM = ("Assumption", "0.70", "paragraph_assumption")
RES = ("Result", "0.65", "paragraph_result")
REQ = ("Requirement", "0.60", "callout_requirement")
EVI = ("Evidence", "0.70", "blockquote_with_citation")
CLM = ("Claim", "0.55", "blockquote_short_claim")


def test_the_rewritten_block_in_full():
    src = "#title: T\n\n  We define a widget as a part."
    parsed = json.loads(tolvane.parse(src))["blocks"][0]
    doc = json.loads(tolvane.infer(src))
    assert doc["metadata"] == {"title": "T"}
    assert doc["blocks"] == [{
        "kind": {
            "type": "SemanticBlock",
            "block_type": "Definition",
            "attrs": {"id": None, "pairs": {"_vyr_confidence": "0.80", "_vyr_infer_rule": "paragraph_definition",
                                            "_vyr_inferred": "true"}},
            "title": None,
            "content": parsed["kind"]["content"],
        },
        "span": parsed["span"],
    }]
    # The pairs are written in byte order of their keys.
    out = tolvane.infer(src)
    assert out.index('"_vyr_confidence"') < out.index('"_vyr_infer_rule"') < out.index('"_vyr_inferred"')


@pytest.mark.parametrize("text, expected", [
    ("We define x.", DEF), ("we defined it", DEF), ("Is defined as y.", DEF), ("DEFINITION: z", DEF),
    ("We recommend tea.", REC), ("It is recommended to rest.", REC),
    ("We conclude that.", CON), ("In conclusion, yes.", CON), ("Therefore it holds.", CON),
    ("thereforeX", CON),  # no word boundary
    ("We assume nothing.", ASM), ("Assuming that x, y.", ASM),
    ("The result shows z.", RES), ("Results indicate z.", RES),
    # Only at the very start, after white space and in plain text.
    ("So we conclude.", None), ("We  define x.", None), ("We", None), ("", None),
    ("\u3000\u00a0We define x.", DEF),
    ("**We** *define* x.", DEF), ("[We define](http://x) x.", DEF), ("~note~We define x.", DEF),
    ("`we define` x", DEF), ("![we define](p.png) x", DEF),
    ("@ref[x] we define it.", DEF),  # a paragraph that starts with a reference
    # Full lower-casing: the dotted capital I becomes i plus a combining dot.
    ("W\u0130 define", None), ("WE DEFINE", DEF),
])
def test_paragraph_rules(text, expected):
    got = inferred(text) if text else []
    assert got == ([expected] if text else [])


def test_long_leading_white_space_before_the_cue():
    for lead in (" " * 5000, "\u3000" * 300, "* *" * 400, " " * 255 + "\u3000" * 3):
        assert inferred(lead + "we conclude now") == [CON], repr(lead[:10])
    # A long paragraph that does not start with a cue stays.
    assert inferred("x" * 100000 + " we conclude") == [None]


@pytest.mark.parametrize("callout, expected", [
    ("@callout[type=warning]\nYou must stop.", REQ),
    ("@callout[type=warning]\nA REQUIREMENT here.", REQ),
    ("@callout[type=warning]\nYou shall not.", REQ),
    ("@callout[type=warning]\nMustard is yellow.", REQ),  # no word boundary
    ("@callout[type=warning]\nBe careful.", None),
    ("@callout[type=note]\nYou must stop.", None),
    ("@callout[type=info]\nYou must stop.", None),
    ("@callout[type=tip]\nYou must stop.", None),
    ("@callout\nYou must stop.", None),
    ("@callout[type=warning]\n[link](must) only", None),  # the URL is not plain text
])
def test_callout_requirement(callout, expected):
    assert one(callout) == expected


def test_callout_id_type_and_pairs_are_dropped():
    k = blocks("@callout[id=w1, type=warning, extra=1]\nYou must.")[0]["kind"]
    assert k["attrs"] == {"id": None, "pairs": {"_vyr_confidence": "0.60", "_vyr_infer_rule": "callout_requirement",
                                                "_vyr_inferred": "true"}}
    assert k["content"] == [{"type": "Text", "text": "You must."}]


@pytest.mark.parametrize("quote, expected", [
    ("> One. Two.", CLM),
    ("> One. Two! Three?", None),
    ("> One.\n>\n> Two.\n>\n> Three.", None),  # marks are counted over all paragraphs
    ("> One... yes", None),
    ("> See [this](http://x). One. Two. Three.", EVI),
    ("> *Emphasised [link](u)*", EVI), ("> ~a [footnote link](u)~", EVI),
    ("> ![image](p.png) and @ref[r]", CLM),  # images and references are not links
    ("> - a list [link](u)", CLM),  # only paragraphs and quotes are searched
    ("> @code\n> x. y. z.", CLM),  # no paragraphs: no marks
    ("> `a.b.c.d`", None),  # code text counts in the plain text
])
def test_block_quote_rules(quote, expected):
    assert one(quote) == expected


def test_block_quote_content_is_its_paragraphs_joined_by_soft_breaks():
    k = blocks("> First *one*.\n>\n> - dropped list\n>\n> Second.")[0]["kind"]
    assert k["block_type"] == "Claim"
    assert k["content"] == [
        {"type": "Text", "text": "First "}, {"type": "Emphasis", "content": [{"type": "Text", "text": "one"}]},
        {"type": "Text", "text": "."}, {"type": "SoftBreak"}, {"type": "Text", "text": "Second."}]


def test_a_quote_of_non_paragraphs_becomes_an_empty_claim():
    k = blocks("> @section S\n> We conclude x.")[0]["kind"]
    assert (k["block_type"], k["content"]) == ("Claim", [])


def test_quote_children_are_inferred_first_and_then_take_no_part():
    # The inner paragraph becomes a conclusion; its link no longer counts and
    # it is dropped from the quote's new content.
    k = blocks("> We conclude [x](u).\n>\n> Short.")[0]["kind"]
    assert (k["block_type"], k["attrs"]["pairs"]["_vyr_infer_rule"]) == ("Claim", "blockquote_short_claim")
    assert k["content"] == [{"type": "Text", "text": "Short."}]
    # A nested quote is inferred on its own first, then dropped from the outer content.
    k = blocks("> Outer.\n>\n> > Inner.")[0]["kind"]
    assert k["content"] == [{"type": "Text", "text": "Outer."}]


@pytest.mark.parametrize("threshold, expected", [
    (0.5, [DEF, REC, ASM, RES, REQ, EVI, CLM]),
    (0.55, [DEF, REC, ASM, RES, REQ, EVI, CLM]),
    (0.6, [DEF, REC, ASM, RES, REQ, EVI, None]),
    (0.7, [DEF, REC, ASM, None, None, EVI, None]),
    (0.8, [DEF, None, None, None, None, None, None]),
    (0.81, [None] * 7),
    (-3, [DEF, REC, ASM, RES, REQ, EVI, CLM]),
    (math.nan, [None] * 7),
    (math.inf, [None] * 7),
    (1, [None] * 7),  # an int is taken as a float
])
def test_min_confidence(threshold, expected):
    src = ("We define x.\n\nWe recommend y.\n\nWe assume z.\n\nResults indicate w.\n\n"
           "@callout[type=warning]\nmust\n\n> [cite](u)\n\n> Short.")
    assert inferred(src, threshold) == expected
    assert inferred(src, min_confidence=threshold) == expected


def test_default_threshold_is_one_half():
    src = "> Short."
    assert inferred(src) == inferred(src, 0.5) == [CLM]


@pytest.mark.parametrize("source, path", [
    ("@section A\nWe conclude x.", ["children", 0]),
    ("@section A\n> @section B\n> We conclude x.", ["children", 0, "content", 0, "children", 0]),
])
def test_sections_are_entered(source, path):
    # 0.6 keeps the block quote itself from becoming a claim.
    node = blocks(source, 0.6)[0]["kind"]
    for step in path:
        node = node[step]
        if isinstance(node, dict) and "kind" in node:
            node = node["kind"]
    assert node["type"] == "SemanticBlock" and node["block_type"] == "Conclusion"


@pytest.mark.parametrize("source", [
    "- We conclude x.",
    "- item\n  We conclude x.",
    "@skill: S\nWe conclude x.\n@/skill",
    "@conclusion\nWe conclude x.",  # already semantic
    "@claim[c]\nWe define x.",
    "@table: We conclude\n| a |\n|---|\n| We define |",
    "@code\nWe define x.",
])
def test_blocks_that_are_not_candidates_stay_unchanged(source):
    assert tolvane.infer(source) == tolvane.parse(source)


def test_a_document_without_cues_is_unchanged():
    src = "#title: x\n\nPlain text.\n\n> One. Two. Three.\n\n@callout[type=warning]\nCareful."
    assert tolvane.infer(src) == tolvane.parse(src)


def test_bad_arguments():
    with pytest.raises(TypeError):
        tolvane.infer("x", "0.5")
    with pytest.raises(ValueError, match=r"^Parse error: "):
        tolvane.infer("@end")


@pytest.mark.heavy
def test_real_skills(corpora):
    files = sorted((corpora / "skills").glob("*.md"))
    assert len(files) == 585
    total = 0
    for f in files:
        source = f.read_text(encoding="utf-8")
        before = json.loads(tolvane.parse(source))["blocks"]
        after = blocks(source)
        assert len(after) == len(before), f.name
        for old, new in zip(before, after):
            assert new["span"] == old["span"]
            if new["kind"]["type"] != old["kind"]["type"]:
                total += 1
                assert new["kind"]["type"] == "SemanticBlock"
                assert old["kind"]["type"] in ("Paragraph", "Callout", "BlockQuote")
    assert total > 0
