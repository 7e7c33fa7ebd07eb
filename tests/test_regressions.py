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
