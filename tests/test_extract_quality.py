"""Floors under the quality of extract on the corpus truth files: the F1 of
the main text (the benchmark's shingle score) on each set of pages, and the
share of metadata keys found right. The benchmark prints the figures; these
tests fail when they drop below what was measured, less a margin. The
held-out slice (bench/corpora.py: held_out), which no tuning looks at, has
floors of its own, so that a change fitted to the other pages shows."""

import json
import sys

import pytest

import tolvane
from conftest import ROOT

sys.path.insert(0, str(ROOT / "bench"))
import corpora as corpus_folders  # noqa: E402
import extract as bench  # noqa: E402

# (set, slice) -> the lowest F1 accepted; measured 0.97, 0.96, 0.97, 0.98.
F1_FLOORS = {("aeb", False): 0.94, ("aeb", True): 0.92, ("readability", False): 0.94, ("readability", True): 0.94}
# Metadata key -> the lowest share right, on every readability page and on
# the held-out ones; measured 1.0, 0.83, 0.81, 1.0, 0.98, 0.92 (held out:
# 1.0, 0.75, 0.81, 1.0, 0.97, 0.92).
META_FLOORS = {"title": 0.97, "byline": 0.70, "publishedTime": 0.75, "siteName": 0.97, "lang": 0.93,
               "excerpt": 0.85}


@pytest.fixture(scope="module")
def pages(corpora):
    found = bench.load_pages(corpora)
    assert {p["kind"] for p in found} == {"aeb", "readability"}
    return found


@pytest.mark.heavy
@pytest.mark.parametrize("kind, held", sorted(F1_FLOORS), ids=lambda v: str(v))
def test_main_text_f1_floor(pages, kind, held):
    chosen = [p for p in pages if p["kind"] == kind and corpus_folders.held_out(p["name"]) == held]
    assert len(chosen) >= 5
    f1, precision, recall = bench.aggregate(
        [bench.page_score(p["truth"], bench.ir_text(tolvane.extract(p["html"]))) for p in chosen])
    assert f1 >= F1_FLOORS[kind, held], (f1, precision, recall)


@pytest.mark.heavy
def test_metadata_accuracy_floor(pages):
    readability = [p for p in pages if p["kind"] == "readability"]
    ours = [json.loads(tolvane.extract(p["html"]))["metadata"] for p in readability]
    low = []
    for expected_key, our_key in bench.META_KEYS:
        for held in (None, True):
            rows = [(p, m) for p, m in zip(readability, ours)
                    if held is None or corpus_folders.held_out(p["name"])]
            share = sum(bench.same(our_key, p["meta"].get(expected_key), m.get(our_key)) for p, m in rows) / len(rows)
            if share < META_FLOORS[expected_key] - (0.05 if held else 0):
                low.append((expected_key, "held out" if held else "all", round(share, 3)))
    assert low == []
