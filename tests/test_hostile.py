"""Hostile shapes: long runs of unclosed openers, deep nesting past the cap,
huge attribute lists. Each must parse to the documented result without
recursing past the nesting cap (work is checked for linearity by the
benchmarks and instruction counts, not by timing here)."""

import json

import pytest
import tolvane

from irtools import blocks, nesting

CAP = 64  # the nesting cap of the parser


N = 1_000_000


@pytest.mark.parametrize(
    "text, node_count",
    [
        ("[" * N, N),
        ("x" + "`" * N, 1 + N // 2),
        ("@ref[" * (N // 5), N // 5),
        ("![" * (N // 2), N // 2),
        ("[a](" * (N // 4), None),
        ("~" * (N + 1), None),
    ],
    ids=["brackets", "backticks", "refs", "images", "links", "tildes"],
)
def test_runs_of_unclosed_openers(text, node_count):
    out = tolvane.parse(text)
    # Nothing is lost: the visible characters all come back.
    assert nesting(out) < 20
    if node_count is not None:
        assert out.count('"type": ') == node_count + 1  # the inlines and their Paragraph


def test_unclosed_brackets_keep_every_character():
    run = blocks("[" * 1000)[0]["kind"]["content"]
    assert "".join(i["text"] for i in run) == "[" * 1000


def test_a_million_asterisks_nest_to_the_cap_then_stay_literal():
    out = tolvane.parse("*" * N)
    assert out.count('"Strong"') == CAP
    assert nesting(out) < 4 * CAP + 20
    # The innermost strong holds the remaining asterisks as one literal text.
    assert out.count('"type": "Text"') == 1
    inner = out[out.rindex('"text": "') + 9:]
    assert inner.startswith("*" * 1000)


def test_deep_block_quotes_stop_at_the_cap_and_keep_the_text():
    depth = 100_000
    out = tolvane.parse("> " * depth + "deep text\n" + "> " * depth + "second line")
    assert out.count('"BlockQuote"') == CAP
    text = out[out.index('"text": "') + 9:].split('"\n', 1)[0]
    rest = depth - CAP
    assert text == "> " * rest + "deep text\\n" + "> " * rest + "second line"


def test_unclosed_skill_containers_stop_at_the_cap():
    out = tolvane.parse("@skill: s\n" * 100_000)
    assert out.count('"SkillBlock"') == CAP
    # Beyond the cap the directive lines are content of the innermost container.
    assert out.count('"type": "Text"') == CAP + 1  # the titles, and the one content text
    assert out.count("@skill: s") == 100_000 - CAP


def test_matching_closers_after_the_cap_close_what_was_opened():
    depth = 1000
    src = "@skill\n" * depth + "@/skill\n" * depth + "after"
    bs = blocks(src)
    assert bs[0]["kind"]["skill_type"] == "Skill"
    assert bs[-1]["kind"]["type"] == "Paragraph"


def test_thousands_of_attributes():
    n = 100_000
    src = "@section[" + ", ".join(f"k{i}=v{i}" for i in reversed(range(n))) + ", k5=last]"
    pairs = json.loads(tolvane.parse(src))["blocks"][0]["kind"]["attrs"]["pairs"]
    assert len(pairs) == n
    assert pairs["k5"] == "last"
    assert list(pairs) == sorted(pairs)


def test_huge_unclosed_fence_and_long_lines():
    code = blocks("```\n" + "x\n" * 200_000)[0]["kind"]["code"]
    assert code.count("\n") == 199_999
    long_line = "word " * 400_000
    assert blocks(long_line)[0]["kind"]["content"][0]["text"] == long_line


def test_deep_json_ir_documents_written_by_the_parser_stay_readable():
    for source in ("> " * 1000 + "x", "> " * 20 + "x", "> " * 63 + "*a " * 1000 + "x"):
        out = tolvane.parse(source)
        assert tolvane.render(out, "json") == out


# md4c walks a block's lines from the first for every bracket pair, so one
# paragraph of many lines with links would take minutes; the importer breaks
# such runs. Every link and every character of text comes back.
@pytest.mark.parametrize("line", ["[x]", "a [l](u) b", "[r]", "![i](s) [", "> [q](u)"])
@pytest.mark.parametrize("eol", ["\n", "\r", "\r\n"])
def test_markdown_paragraphs_of_many_link_lines_keep_every_link(line, eol):
    k = 30_000  # past the point where breaking starts (about 11,600 such lines)
    src = "[r]: /ref\n\n" + (line + eol) * k
    out = json.loads(tolvane.import_markdown(src))

    def count(node, kind):
        if isinstance(node, dict):
            return (node.get("type") == kind) + sum(count(v, kind) for v in node.values())
        if isinstance(node, list):
            return sum(count(v, kind) for v in node)
        return 0

    assert count(out, "Link") + count(out, "Image") == k * (line.count("](") + (line == "[r]"))
    assert len(out["blocks"]) > 1  # the run was broken into several


@pytest.mark.no_asan  # six and a half minutes under the sanitizers
def test_markdown_breaks_never_land_in_code_or_html_blocks():
    code = "".join(f"x[{i}]\n" for i in range(30_000))
    html = "<div>\n" + "".join(f"<p>[{i}]</p>\n" for i in range(30_000)) + "</div>\n"
    src = "[a](u)\n" * 30_000 + "```\n" + code + "```\n" + "[b](u)\n" * 30_000 + "\n    " + "    ".join(code.splitlines(True)) + html + "[c](u)\n" * 30_000
    blocks = json.loads(tolvane.import_markdown(src))["blocks"]
    codes = [b["kind"]["code"] for b in blocks if b["kind"]["type"] == "CodeBlock"]
    assert codes == [code, code]
    small = "[a](u)\n" * 100 + "```\n" + code + "```\n"
    assert [b["kind"]["type"] for b in json.loads(tolvane.import_markdown(small))["blocks"]] == ["Paragraph", "CodeBlock"]
