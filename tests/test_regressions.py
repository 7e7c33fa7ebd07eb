"""Inputs that fuzzing once found faulty, kept through the module. The raw
inputs themselves live under fuzz/regressions/ and are replayed by every fuzz
run; these tests pin the behaviour of each fix."""

import pytest

import tolvane


# md4c 0.4.8 reads past the end of a text whose last line has no line feed;
# the importer hands it a copy that ends with one. The last line must read
# the same either way.
@pytest.mark.parametrize("source", [
    "2",
    "12",
    "- [IT Quotes](https://github.com/x/awesome-it#x22;az-",
    "> b&/awesome-scifi#readme) - Scifi.\n- [Fantasy](https://x)\n- [Podj\x06## Entertainment",
    "```\ncode",
    "| a |\n|---|\n| b",
    "a\r",
    "a\\",
    "para  ",
    "a\n===",
])
def test_markdown_last_line_without_line_feed(source):
    assert tolvane.import_markdown(source) == tolvane.import_markdown(source + "\n")


# Spans in JSON IR are the document's own data: a span end near 2^64 once
# sized the writers' output buffer and failed every format but JSON.
@pytest.mark.parametrize("end", [2**40, 18446407370955161675, 2**64 - 1])
@pytest.mark.parametrize("fmt", ["html", "markdown", "lml", "lml-conservative", "lml-moderate",
                                 "lml-aggressive", "lml-compact", "json"])
def test_render_ignores_span_ends_for_its_output_size(end, fmt):
    source = "hello\n"
    ir = tolvane.parse(source).replace('"end": 5', '"end": %d' % end)
    assert str(end) in ir
    assert tolvane.render(ir, fmt) == tolvane.render(tolvane.parse(source), fmt).replace('"end": 5', '"end": %d' % end)
