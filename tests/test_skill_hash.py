"""hash_skill: the "sha256:" fingerprint of a skill's canonical text.

The canonical text is recomputed here from the parsed JSON IR by a small
reference walker, so every case checks the C++ fingerprint against an
independent reading of the same tree; a few cases also pin the canonical text
itself."""

import hashlib
import json
import re

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tolvane

EMPTY_SHA = "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
WHITE_SPACE = "".join(chr(c) for c in [*range(9, 14), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                                        0x2028, 0x2029, 0x202F, 0x205F, 0x3000])


# ------------------------------------------------------------ reference


def flatten(run):
    out = []
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t in ("Emphasis", "Strong", "Footnote"):
            out.append(flatten(i["content"]))
        elif t == "InlineCode":
            out.append(i["code"])
        elif t == "Link":
            out.append(flatten(i["text"]) + i["url"])
        elif t == "Image":
            out.append(i["alt"] + i["src"])
        elif t == "Reference":
            out.append(i["target"])
        elif t == "SoftBreak":
            out.append(" ")
        elif t == "HardBreak":
            out.append("\n")
    return "".join(out)


def child_text(block):
    kind = block["kind"]
    if kind["type"] != "SkillBlock":
        return ""
    out = kind["skill_type"]
    for key in sorted(kind["attrs"]["pairs"], key=lambda k: k.encode()):
        if key != "hash":
            out += " " + key + "=" + kind["attrs"]["pairs"][key]
    out += "\n" + flatten(kind["content"])
    for c in kind["children"]:
        out += "\n" + child_text(c)
    return out


def canonical(source):
    doc = json.loads(tolvane.parse(source))
    skill = next(b["kind"] for b in doc["blocks"]
                 if b["kind"]["type"] == "SkillBlock" and b["kind"]["skill_type"] == "Skill")
    text = flatten(skill["content"])
    for c in skill["children"]:
        text += "\n" + child_text(c)
    return text.replace("\r\n", "\n").strip(WHITE_SPACE)


def reference_hash(source):
    return "sha256:" + hashlib.sha256(canonical(source).encode()).hexdigest()


# ------------------------------------------------------------ cases

DEPLOY = """@skill[name=deploy, version=2]: Deploy
Ship it.
@step[order=1]: Build
Run `make`.
@step[order=2, hash=ignored]
See [docs](https://example.org/a) and ![diagram](d.png).
@verify[checks]
Health *is* **green**; see @ref[intro].
@/skill
"""


@pytest.mark.parametrize("source, text", [
    ("@skill\n@/skill\n", ""),
    ("@skill\nDeploy\n@step[order=1]\nRun tests\n@/skill\n", "Deploy\nStep order=1\nRun tests"),
    # Pairs in byte order (upper case first), "hash" left out, title left out.
    ("@skill\n@step[b=2, a=1, Z=0, hash=x]: Title\nGo\n@/skill\n", "Step Z=0 a=1 b=2\nGo"),
    # Variant names, not directive names; nested containers recurse.
    ("@skill\n@output_contract\nJSON\n@scenario\n@red_flag\nNo\n@/scenario\n@/skill\n",
     "OutputContract\nJSON\nScenario\n\nRedFlag\nNo"),
    # Link targets and image sources are part of the text; code loses backticks.
    ("@skill\nSee [a](u) ![b](s) `c` *d* @ref[e]\n@/skill\n", "See au bs c d e"),
])
def test_canonical_text(source, text):
    assert canonical(source) == text
    assert tolvane.hash_skill(source) == "sha256:" + hashlib.sha256(text.encode()).hexdigest()


def test_empty_skill_hashes_the_empty_text():
    assert tolvane.hash_skill("@skill[name=x]: Title\n@/skill\n") == EMPTY_SHA


@pytest.mark.parametrize("a, b", [
    # The top-level skill's attributes, id and title are not hashed.
    (DEPLOY, DEPLOY.replace("name=deploy, version=2", "name=other, version=9, description=New")),
    (DEPLOY, DEPLOY.replace("@skill[name=deploy, version=2]: Deploy", "@skill[main]: Renamed")),
    # Nested titles, ids and "hash" attributes are not hashed.
    (DEPLOY, DEPLOY.replace("@step[order=1]: Build", "@step[order=1]: Compile")),
    (DEPLOY, DEPLOY.replace("@verify[checks]", "@verify[other]")),
    (DEPLOY, DEPLOY.replace("hash=ignored", "hash=changed")),
    # Attribute order in the source does not matter.
    ("@skill\n@step[a=1, b=2]\nx\n@/skill\n", "@skill\n@step[b=2, a=1]\nx\n@/skill\n"),
    # Content lines are trimmed and blank ones skipped by the parser.
    ("@skill\nIntro\n@/skill\n", "@skill\n\n  Intro  \n\n@/skill\n"),
])
def test_same_fingerprint(a, b):
    assert tolvane.hash_skill(a) == tolvane.hash_skill(b)


@pytest.mark.parametrize("a, b", [
    (DEPLOY, DEPLOY.replace("Run `make`.", "Run `make all`.")),
    (DEPLOY, DEPLOY.replace("order=2", "order=3")),
    (DEPLOY, DEPLOY.replace("https://example.org/a", "https://example.org/b")),
    (DEPLOY, DEPLOY.replace("d.png", "e.png")),
    (DEPLOY, DEPLOY.replace("Ship it.", "Ship it now.")),
    (DEPLOY, DEPLOY.replace("@verify[checks]", "@fallback[checks]")),
])
def test_different_fingerprint(a, b):
    assert tolvane.hash_skill(a) != tolvane.hash_skill(b)


def test_crlf_pairs_fold_and_outer_white_space_is_trimmed():
    # A step attribute value ending in CR puts a CRLF pair into the canonical
    # text; it folds to LF, so it hashes as the value without the CR.
    with_cr = tolvane.hash_skill('@skill\n@step[k="v\r"]\nx\n@/skill\n')
    without = tolvane.hash_skill('@skill\n@step[k="v"]\nx\n@/skill\n')
    assert json.loads(tolvane.parse('@skill\n@step[k="v\r"]\nx\n@/skill\n'))["blocks"][0]["kind"][
        "children"][0]["kind"]["attrs"]["pairs"]["k"] == "v\r"
    assert with_cr == without
    # A lone CR is kept.
    assert tolvane.hash_skill('@skill\n@step[k="v\rw"]\nx\n@/skill\n') != tolvane.hash_skill(
        '@skill\n@step[k="vw"]\nx\n@/skill\n')
    # Unicode white space around the whole text does not count.
    assert tolvane.hash_skill("@skill\n\u3000Body\u00a0\n@/skill\n") == reference_hash("@skill\nBody\n@/skill\n")


@pytest.mark.parametrize("source", [DEPLOY, "@skill\n@/skill\n", "@skill\n\u00e9t\u00e9 \u2014 \U0001F680\n@/skill\n"])
def test_form(source):
    h = tolvane.hash_skill(source)
    assert re.fullmatch(r"sha256:[0-9a-f]{64}", h)
    assert h == reference_hash(source)


@pytest.mark.parametrize("source", [
    "Just text.",
    "",
    "@step\nA top-level step is not a skill.\n",
    "> @skill\n> Inside a quote.\n> @/skill\n",
])
def test_no_skill_block(source):
    with pytest.raises(ValueError) as e:
        tolvane.hash_skill(source)
    assert str(e.value) == "No @skill block found"


def test_first_top_level_skill_is_hashed():
    first = "@skill\nOne\n@/skill\n"
    second = "@skill\nTwo\n@/skill\n"
    assert tolvane.hash_skill("@step\nLeaf\n" + first + second) == tolvane.hash_skill(first)


def test_legacy_source_is_a_parse_error():
    with pytest.raises(ValueError) as e:
        tolvane.hash_skill("@skill\n@end\n")
    assert str(e.value).startswith("Parse error: [ParseError { message: \"legacy v1 syntax (@end)")


SKILL_LINES = st.sampled_from([
    "@step[order=1]: Title", "@step", "@verify[id1, k=v]", "@decision", "@scenario", "@/scenario",
    "@artifact_skill", "@/artifact_skill", "@callout", "Text with *em* and **strong**.",
    "A [link](http://x/y) and ![img](p.png) and `code`.", "\u00a0padded\u3000", "", "@ref[x] here",
    "@template[hash=1, z=2, a=3]", "caf\u00e9 \u0130",
])


@settings(max_examples=200, deadline=None)
@given(st.lists(SKILL_LINES, max_size=12))
def test_matches_reference(lines):
    source = "@skill[name=x]\n" + "\n".join(lines) + "\n@/skill\n"
    assert tolvane.hash_skill(source) == reference_hash(source)


# The digest runs on the processor's SHA extensions where it has them: every
# length around the 64-byte block and its 56-byte padding edge, and a few long
# texts, must give the same digest as hashlib.
@pytest.mark.parametrize("n", [*range(1, 140), 447, 448, 1000, 4096, 65535, 100_001])
def test_digest_matches_hashlib_at_every_block_edge(n):
    text = ("abcdefghij klmnopq" * (n // 18 + 1))[:n].strip() or "x"
    source = "@skill\n" + text + "\n@/skill\n"
    assert tolvane.hash_skill(source) == "sha256:" + hashlib.sha256(text.encode()).hexdigest()
