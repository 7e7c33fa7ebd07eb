"""Each call builds its document in memory of its own that is given back
whole when the call returns: small strings and vectors from a per-call
arena whose released room is reused by size, large ones from the heap.
These inputs put texts and sequences on both sides of that line and make
them grow, shrink and move while the tree is built, then check that every
byte comes back and that calls in a row (reusing the memory of the ones
before) agree with each other."""

import json

import pytest
import tolvane

# Around the largest block the arena hands out itself (4096 bytes).
LENGTHS = [1, 15, 16, 17, 255, 4079, 4095, 4096, 4097, 9000, 70_000]


def word(n):
    # Letters only, so no inline markup starts inside.
    return ("abcdefghij" * (n // 10 + 1))[:n]


@pytest.mark.parametrize("n", LENGTHS)
def test_texts_and_code_of_every_size_come_back_whole(n):
    w = word(n)
    source = (
        f"# {w}\n\n"
        f"{w} *{w}* [{w}](https://e.x/{w}) `{w}`\n\n"
        f"@code[lang=py]\n```\n{w}\n```\n\n"
        f"- {w}\n- {w}\n"
    )
    ir = tolvane.parse(source)
    assert ir.count(w) >= 7
    assert tolvane.render(ir, "json") == ir
    assert tolvane.compile(source, "html").count(w) >= 7


@pytest.mark.parametrize("count", [1, 63, 64, 65, 1000, 20_000])
def test_long_sequences_keep_every_element(count):
    # Inline runs, list items, table rows and top-level blocks past the
    # size where their vectors move from the arena to the heap.
    inlines = " ".join(f"*e{i}*" for i in range(count))
    items = "\n".join(f"- item{i}" for i in range(count))
    rows = "\n".join(f"| r{i} | v |" for i in range(count))
    paragraphs = "\n\n".join(f"p{i}" for i in range(count))
    source = f"{inlines}\n\n{items}\n\n@table\n| h | k |\n{rows}\n\n{paragraphs}\n"
    doc = json.loads(tolvane.parse(source))
    kinds = [b["kind"]["type"] for b in doc["blocks"]]
    assert kinds[:3] == ["Paragraph", "List", "Table"]
    assert len(doc["blocks"][0]["kind"]["content"]) == 2 * count - 1  # the emphases and the spaces between
    assert len(doc["blocks"][1]["kind"]["items"]) == count
    assert len(doc["blocks"][2]["kind"]["rows"]) == count
    assert len(doc["blocks"]) == 3 + count


def test_calls_in_a_row_agree():
    # Different shapes one after the other on one thread: each call reuses
    # memory the previous ones gave back, and must not see any of it.
    sources = [
        "# T\n\n" + " ".join(f"*w{i}* `c{i}`" for i in range(3000)),
        "> " * 40 + "deep\n",
        "@skill\n" * 30 + "x " * 5000,
        word(5000) + "\n\n" + "\n".join(f"- {word(i)}" for i in range(1, 400)),
    ]
    first = [(tolvane.parse(s), tolvane.compile(s, "markdown"), tolvane.lint(s)) for s in sources]
    for _ in range(3):
        for s, expected in zip(sources, first):
            assert (tolvane.parse(s), tolvane.compile(s, "markdown"), tolvane.lint(s)) == expected
    md = first[0][1]
    html = tolvane.compile(sources[0], "html")
    assert tolvane.import_markdown(md) == tolvane.import_markdown(md)
    assert tolvane.import_html(html) == tolvane.import_html(html)


def test_memory_kept_for_the_next_call_never_shows_through():
    # A thread keeps some memory of a call (arena chunks, the output string)
    # for its next one. A large call, then small ones, then the large one
    # again, on this thread and on threads that then end, each give what
    # they give in a fresh process.
    import threading

    big = "\n\n".join(f"p{i} *e{i}* `c{i}` " + word(200) for i in range(10_000))
    small = "# T\n\nx *y* `z`\n"
    expected = {s: (tolvane.parse(s), tolvane.infer(s), tolvane.compile(s, "html")) for s in (small, big)}
    failures = []

    def run():
        try:
            for s in (big, small, small, big, small):
                assert (tolvane.parse(s), tolvane.infer(s), tolvane.compile(s, "html")) == expected[s]
        except AssertionError as e:  # pragma: no cover - reported below
            failures.append(e)

    run()
    threads = [threading.Thread(target=run) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
