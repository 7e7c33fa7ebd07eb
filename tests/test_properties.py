"""Properties that hold for every input, checked with generated texts:
VYR-shaped sources (directives, closers, markers, quotes and lists nested to
either side of the depth limits), HTML- and Markdown-shaped texts, and
arbitrary text.

Example counts are moderate so the suite stays quick; set
VYR_PROPERTY_EXAMPLES (e.g. 5000) for a long run."""

import base64
import json
import os

import pytest
from hypothesis import HealthCheck, event, given, settings
from hypothesis import strategies as st

import tolvane

EXAMPLES = int(os.environ.get("VYR_PROPERTY_EXAMPLES", "60"))
PROPERTY = settings(
    max_examples=EXAMPLES,
    deadline=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)

FORMATS = ["html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "json"]
LEGACY = (
    "Parse error: [ParseError { message: \"legacy v1 syntax (@end) is no longer supported; "
    "run 'vyr migrate-syntax <path>' to convert to v2\", span: Span { start: 0, end: 0 } }]"
)
JSON_MAX_DEPTH = 456  # arrays and objects the JSON IR reader accepts

# Unicode White_Space: what the parser trims (str.strip also removes
# U+001C..U+001F, which are not white space here).
WHITE_SPACE = "\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"


def trim(s):
    return s.strip(WHITE_SPACE)


def has_legacy_line(source):
    return any(trim(line) == "@end" for line in source.split("\n"))


def json_depth(value):
    """Nesting of arrays and objects, counted as the JSON IR reader does."""
    depth, level = 0, [(value, 1)]
    while level:
        node, d = level.pop()
        if isinstance(node, (list, dict)):
            depth = max(depth, d)
            level.extend((c, d + 1) for c in (node.values() if isinstance(node, dict) else node))
    return depth


def without_null_durations(node):
    """A non-finite duration is written as null and reads back absent."""
    if isinstance(node, dict):
        return {k: without_null_durations(v) for k, v in node.items() if not (k == "duration" and v is None)}
    if isinstance(node, list):
        return [without_null_durations(v) for v in node]
    return node


# ------------------------------------------------------------ generators

NAMES = [
    "section", "claim", "evidence", "definition", "theorem", "assumption", "result", "conclusion",
    "requirement", "recommendation", "callout", "code", "table", "figure", "audio", "video", "skill",
    "step", "verify", "precondition", "output_contract", "decision", "tool", "fallback", "red_flag",
    "example", "scenario", "artifact_skill", "input_schema", "template", "binding", "generate", "export",
    "ref", "widget", "", "end",
]
ATTR_VALUES = st.sampled_from([
    "x", "'q'", '"a b"', "640", "+7", "-1", "abc", "1.5", "inf", "-Infinity", "NaN", "1e308", "1e400",
    "", "warning", "tip", "info", "python", "image/png", "cat.png", "javascript:alert(1)",
])
ATTR_KEYS = st.sampled_from(["id", "type", "lang", "src", "alt", "width", "height", "duration", "mime", "poster", "name", "order", "hash", "k", ""])
WORD = st.text(alphabet=st.sampled_from("abcxyz019 .,:;-_/éß€\u3000\t"), min_size=0, max_size=8)
INLINE_PIECE = st.one_of(
    WORD,
    st.sampled_from(["*", "**", "`", "[", "]", "(", ")", "![", "@ref[", "~", "\\", "](", "***", "\r"]),
    st.builds(lambda a, b: f"[{a}]({b})", WORD, WORD),
    st.builds(lambda a: f"*{a}*", WORD),
    st.builds(lambda a: f"`{a}`", WORD),
    st.builds(lambda a: f"~{a}~", WORD),
    st.builds(lambda a: f"@ref[{a}]", WORD),
)
INLINE_TEXT = st.lists(INLINE_PIECE, max_size=8).map("".join)


@st.composite
def attr_list(draw):
    parts = draw(st.lists(st.one_of(st.builds(lambda k, v: f"{k}={v}", ATTR_KEYS, ATTR_VALUES), WORD), max_size=5))
    return "[" + ", ".join(parts) + "]"


@st.composite
def directive_line(draw):
    name = draw(st.sampled_from(NAMES))
    attrs = draw(st.one_of(st.just(""), attr_list(), st.just("[unclosed")))
    sep = draw(st.sampled_from(["", ":", " ", ": "]))
    return "@" + name + attrs + sep + draw(INLINE_TEXT)


PLAIN_LINE = st.one_of(
    INLINE_TEXT,
    directive_line(),
    st.sampled_from([
        "", " ", "---", "  ---", "```", "```python", "````", "> ", ">", ">x", "-", "- ", "1. one", "10. x",
        "#title: T", "#k: v", "# Heading", "|a|b|", "|---|---|", "| x | y |", "@/skill", "@/scenario",
        "@/artifact_skill", "@/step", "  @end", "@end", "\t@step", "@@", "\r",
    ]),
    st.builds(lambda t: "- " + t, INLINE_TEXT),
    st.builds(lambda t: "  " + t, INLINE_TEXT),
    st.builds(lambda n, t: f"{n}. {t}", st.integers(0, 99), INLINE_TEXT),
)


@st.composite
def nested_lines(draw):
    """A run of lines under one prefix: quotes and list continuations nest,
    sometimes past the parser's nesting cap and the reader's depth limit."""
    depth = draw(st.one_of(st.integers(0, 4), st.integers(20, 80)))
    prefix = draw(st.sampled_from(["> ", "- ", "  "])) * depth
    lines = draw(st.lists(PLAIN_LINE, min_size=1, max_size=4))
    return [prefix + line for line in lines]


@st.composite
def container_chain(draw):
    """Skill containers opened many times, some closed again."""
    opened = draw(st.one_of(st.integers(1, 4), st.integers(30, 80)))
    name = draw(st.sampled_from(["skill", "scenario", "artifact_skill"]))
    closed = draw(st.integers(0, opened))
    body = draw(st.lists(PLAIN_LINE, max_size=3))
    return [f"@{name}"] * opened + body + [f"@/{name}"] * closed


@st.composite
def vyr_source(draw):
    chunks = draw(st.lists(st.one_of(st.lists(PLAIN_LINE, min_size=1, max_size=6), nested_lines(), container_chain()), max_size=6))
    lines = [line for chunk in chunks for line in chunk]
    header = draw(st.lists(st.sampled_from(["#title: A", "#summary: s", "#key_1: v", "#é: x"]), max_size=2))
    eol = draw(st.sampled_from(["\n", "\r\n"]))
    text = eol.join(header + lines)
    if draw(st.booleans()):
        text += eol
    return text


ANY_TEXT = st.text(max_size=300)
SOURCES = st.one_of(vyr_source(), vyr_source(), ANY_TEXT)


# ------------------------------------------------------------ parse and render


@PROPERTY
@given(SOURCES)
def test_parse_raises_only_the_legacy_error(source):
    if has_legacy_line(source):
        with pytest.raises(ValueError) as e:
            tolvane.parse(source)
        assert str(e.value) == LEGACY
    else:
        json.loads(tolvane.parse(source))


@PROPERTY
@given(SOURCES.filter(lambda s: not has_legacy_line(s)))
def test_json_ir_written_by_parse_reads_back_the_same(source):
    ir = tolvane.parse(source)
    value = json.loads(ir)
    if json_depth(value) > JSON_MAX_DEPTH:
        event("deeper than the reader's limit")
        with pytest.raises(ValueError, match=r"^Invalid JSON IR: recursion limit exceeded at line \d+ column \d+$"):
            tolvane.render(ir, "json")
        return
    back = tolvane.render(ir, "json")
    if '"duration": null' in ir:
        assert json.loads(back) == without_null_durations(value)
        assert tolvane.render(back, "json") == back
    else:
        assert back == ir


@PROPERTY
@given(SOURCES.filter(lambda s: not has_legacy_line(s)), st.floats(0, 1))
def test_every_format_and_analysis_accepts_every_parsed_document(source, min_confidence):
    ir = tolvane.parse(source)
    readable = json_depth(json.loads(ir)) <= JSON_MAX_DEPTH and '"duration": null' not in ir
    for fmt in FORMATS:
        out = tolvane.compile(source, fmt)
        assert isinstance(out, str)
        if readable:
            assert tolvane.render(ir, fmt) == out
    for analysis in (tolvane.lint, tolvane.scan):
        assert isinstance(json.loads(analysis(source)), list)
    assert isinstance(json.loads(tolvane.infer(source, min_confidence))["blocks"], list)
    has_skill = any(
        b["kind"]["type"] == "SkillBlock" and b["kind"]["skill_type"] == "Skill" for b in json.loads(ir)["blocks"]
    )
    for skill_op in (tolvane.hash_skill, tolvane.export_skill_md):
        if has_skill:
            assert skill_op(source)
        else:
            with pytest.raises(ValueError, match=r"^No @skill block found$"):
                skill_op(source)


@PROPERTY
@given(SOURCES.filter(lambda s: not has_legacy_line(s)))
def test_migrate_returns_v2_text_unchanged(source):
    assert tolvane.migrate_syntax(source) == source


# ------------------------------------------------------------ importers

HTML_PIECE = st.one_of(
    WORD,
    st.sampled_from([
        "<p>", "</p>", "<div class=\"vyr-step\">", "<div class='vyr-claim'>", "</div>", "<ul>", "<li>", "</ul>",
        "<ol>", "<table>", "<tr>", "<td>", "<th>", "</table>", "<h1>", "<h3>", "</h2>", "<pre><code class=\"language-x\">",
        "</code>", "<a href=\"javascript:x\">", "<a class=\"vyr-ref\" href=\"#t\">", "</a>", "<b>", "<i>", "</b>",
        "<img src=x alt=y>", "<figure>", "<figcaption>", "<video src=v poster=p width=3>", "<audio>",
        "<source src=s type=t>", "<section>", "<article>", "<main>", "<nav>", "<aside class=\"vyr-callout vyr-tip\">",
        "<blockquote>", "<sup class=\"vyr-footnote\">", "<br>", "<hr>", "<script>", "</script>", "<style>",
        "<title>", "</title>", "<meta name=description content=d>", "<!--", "-->", "&amp;", "&#0;", "&lt;",
        "<frameset>", "<template>", "<svg>", "<math>", "<textarea>", "<plaintext>", "\r\n", "\x00",
    ]),
)
MD_PIECE = st.one_of(
    WORD,
    st.sampled_from([
        "\n", "\n\n", "# ", "## ", "> ", "- ", "1. ", "* ", "```", "~~~", "    ", "|", "|---|", ":-:", "*", "_",
        "**", "`", "[", "](", ")", "![", "<div>", "</div>", "<b>", "&amp;", "&#x41;", "\\", "---", "===",
        "[x]: /u", "<http://a>", "\t", "\r",
    ]),
)


@PROPERTY
@given(st.one_of(st.lists(HTML_PIECE, max_size=40).map("".join), ANY_TEXT), st.booleans())
def test_html_importer_accepts_any_text(source, strip_chrome):
    for out in (tolvane.import_html(source, strip_chrome), tolvane.clean_html(source)):
        doc = json.loads(out)
        assert doc["metadata"]["_vyr_source_format"] == "html"
    assert tolvane.import_html(source, True) == tolvane.clean_html(source)


@PROPERTY
@given(st.one_of(st.lists(MD_PIECE, max_size=40).map("".join), ANY_TEXT))
def test_markdown_importer_accepts_any_text(source):
    doc = json.loads(tolvane.import_markdown(source))
    assert doc["metadata"]["_vyr_source_format"] == "markdown"


@PROPERTY
@given(st.one_of(st.lists(st.one_of(MD_PIECE, st.sampled_from(["---\n", "name: x\n", "## Steps\n", "## Verify\n"])), max_size=30).map("".join), ANY_TEXT))
def test_skill_md_importer_accepts_any_text(source):
    block = json.loads(tolvane.import_skill_md(source))
    assert block["kind"]["skill_type"] == "Skill"


# ------------------------------------------------------------ signatures

# Step text without inline markers, so that a changed character is a
# changed fingerprint rather than a different reading of the markup.
STEP_CHARS = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789 .,;:-_/'\"?=+%éß€中"
STEP_TEXT = st.text(alphabet=STEP_CHARS, min_size=1, max_size=30).filter(lambda s: trim(s) != "")


@st.composite
def signed_skill(draw):
    steps = draw(st.lists(STEP_TEXT, min_size=1, max_size=4))
    lines = ["@skill[name=n, version=1]: Title", draw(STEP_TEXT)]
    for i, step in enumerate(steps):
        lines.append(f"@step[order={i + 1}]")
        lines.append(step)
    lines.append("@/skill")
    return lines, steps


def signature_bits_flipped(signature):
    raw = base64.b64decode(signature)
    for bit in range(len(raw) * 8):
        flipped = bytearray(raw)
        flipped[bit // 8] ^= 1 << (bit % 8)
        yield base64.b64encode(bytes(flipped)).decode()


# Fresh keys are made inside the test: keys made at collection would give
# each pytest-xdist worker different test ids.
@pytest.mark.parametrize("key", ["first key", "second key"])
def test_flipping_any_bit_of_the_signature_fails_verification(key):
    private, public = tolvane.generate_keypair()
    source = "@skill: S\nIntro.\n@step\nDo it.\n@/skill\n"
    signature = tolvane.sign_skill(source, private)
    assert tolvane.verify_skill(source, signature, public) is True
    for changed in signature_bits_flipped(signature):
        assert tolvane.verify_skill(source, changed, public) is False


@PROPERTY
@given(signed_skill(), st.data())
def test_a_fresh_key_verifies_and_any_changed_step_character_fails(skill, data):
    lines, steps = skill
    private, public = tolvane.generate_keypair()
    source = "\n".join(lines) + "\n"
    signature = tolvane.sign_skill(source, private)
    assert tolvane.verify_skill(source, signature, public) is True
    # Another key's public half does not verify it.
    assert tolvane.verify_skill(source, signature, tolvane.generate_keypair()[1]) is False

    which = data.draw(st.integers(0, len(steps) - 1), label="step")
    text = steps[which]
    start = len(text) - len(text.lstrip(WHITE_SPACE))
    end = len(trim(text)) + start
    at = data.draw(st.integers(start, end - 1), label="position")
    new = data.draw(st.sampled_from(STEP_CHARS).filter(lambda c: c != text[at]), label="character")
    changed_lines = list(lines)
    index = lines.index(f"@step[order={which + 1}]") + 1
    changed_lines[index] = text[:at] + new + text[at + 1:]
    changed = "\n".join(changed_lines) + "\n"
    assert tolvane.verify_skill(changed, signature, public) is False
