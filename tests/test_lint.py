"""lint(): the ten structural checks, their records and their JSON form."""

import json

import pytest

import tolvane

CHECKS = [
    "ClaimsWithoutEvidence",
    "BrokenReferences",
    "BrokenEvidenceLinks",
    "OrphanedMedia",
    "DuplicateIds",
    "EmptySections",
    "MissingMetadata",
    "EmptyFootnotes",
    "MalformedTables",
    "UndefinedTerms",
]


def records(source):
    return json.loads(tolvane.lint(source))


def failures(source, check):
    """(block_id, message, severity) of every failing record of `check`."""
    return [(r["block_id"], r["message"], r["severity"]) for r in records(source)
            if r["check"] == check and not r["passed"]]


def titled(body):
    return "#title: T\n\n" + body


def test_empty_document_gives_ten_records_in_check_order():
    recs = records("")
    assert [r["check"] for r in recs] == CHECKS
    for r in recs:
        assert list(r) == ["block_id", "check", "message", "passed", "severity"]
        if r["check"] == "MissingMetadata":
            assert r == {"block_id": None, "check": "MissingMetadata",
                         "message": "Document has no 'title' metadata", "passed": False, "severity": "Warning"}
        else:
            assert r == {"block_id": None, "check": r["check"], "message": "", "passed": True, "severity": "Warning"}


def test_json_layout_is_the_pretty_form():
    out = tolvane.lint("#title: T\n")
    assert out.startswith('[\n  {\n    "block_id": null,\n    "check": "ClaimsWithoutEvidence",\n'
                          '    "message": "",\n    "passed": true,\n    "severity": "Warning"\n  },\n  {\n')
    assert out.endswith('"severity": "Warning"\n  }\n]')
    assert json.loads(out) == records("#title: T\n")


def test_every_check_failing_at_once_keeps_check_order():
    src = "\n\n".join([
        "@claim[c1]\nWater is *wet*.",
        "@definition\n**Fire** is hot.",
        "See @ref[nowhere] and ~~.",
        "@callout[id=x, refs=gone]\nNote.",
        "@figure[x]: no source",
        "@section[s] Outer\n> @section[inner] Inner",
        "@table[t]: Empty\n| a | b |",
    ])
    recs = records(src)
    assert [r["check"] for r in recs] == CHECKS
    assert not any(r["passed"] for r in recs)


@pytest.mark.parametrize("body, expected", [
    # Named claim, then two anonymous ones: numbered by the list's length.
    ("@claim[c1]\nA.\n\n@claim\nB.\n\n@claim\nC.",
     ["c1", "__anon_claim_1", "__anon_claim_2"]),
    # Claims nested in sections, quotes, list items and skills all count.
    ("@section S\n> @claim[q]\n> Q.\n\n- item\n  @claim[l]\n  L.\n\n@skill\n@claim\n@/skill",
     ["q", "l"]),
])
def test_claims_without_evidence(body, expected):
    got = failures(titled(body), "ClaimsWithoutEvidence")
    assert [b for b, _, _ in got] == expected
    for block_id, message, severity in got:
        assert message == f"Claim '{block_id}' has no corresponding @evidence block in document"
        assert severity == "Warning"


@pytest.mark.parametrize("evidence", ["@evidence\nUnrelated.", "@evidence[e9]\nOther.",
                                      "> @evidence\n> quoted"])
def test_any_evidence_block_satisfies_every_claim(evidence):
    src = titled("@claim[a]\nA.\n\n@claim\nB.\n\n" + evidence)
    assert failures(src, "ClaimsWithoutEvidence") == []


def test_broken_references_in_walk_order_with_duplicates():
    src = titled("@section[s] Title @ref[in-title]\nSee @ref[x] and *@ref[s]*.\n\n"
                 "- item @ref[x]\n\n@claim[c]: @ref[t-claim]\nBody [see @ref[y]](u) ~@ref[z]~\n\n"
                 "@evidence\ne")
    got = failures(src, "BrokenReferences")
    assert got == [(None, f"Reference to '{t}' but no block with that ID exists", "Error")
                   for t in ["x", "x", "y", "z"]]


def test_references_to_existing_ids_pass_and_anonymous_names_are_not_ids():
    src = titled("@claim\nA.\n\n@code[c1]\nx\n\nSee @ref[c1], not @ref[__anon_claim_0].\n\n@evidence\ne")
    assert failures(src, "BrokenReferences") == [
        (None, "Reference to '__anon_claim_0' but no block with that ID exists", "Error")]


@pytest.mark.parametrize("directive, expected", [
    # The attribute list itself splits at commas, so one refs value holds one
    # reference; quotes keep the spaces that lint then trims.
    ("@callout[id=k, refs=' a ']", [("k", "a")]),
    ("@callout[id=k, refs='  ']", []),
    ("@callout[refs=a]", [(None, "a")]),
    ("@table[t, refs=q]", [("t", "q")]),
    ("@figure[f, src=x.png, refs=q]", [("f", "q")]),
    ("@skill[s, refs=q]", [("s", "q")]),
    ("@code[c, refs=q]", []),  # a code block's refs are not read
    ("@callout[id=k, Refs=q]", []),  # the key is case-sensitive
])
def test_refs_attribute(directive, expected):
    got = failures(titled(directive + "\nbody"), "BrokenEvidenceLinks")
    assert got == [(carrier, f"refs attribute points to '{t}' but no block with that ID exists", "Error")
                   for carrier, t in expected]


def test_refs_pointing_at_existing_ids_pass():
    assert failures(titled("@callout[id=k, refs=k]\nself\n\n@code[c]\nx\n\n@callout[refs=c]\nz"),
                    "BrokenEvidenceLinks") == []


@pytest.mark.parametrize("body, expected", [
    ("@figure[f1]: cap", [("f1", "Figure")]),
    ("@audio", [(None, "Audio")]),
    ("@video[v, poster=p.png]", [("v", "Video")]),
    ("@figure[src=a.png]", []),
])
def test_orphaned_media(body, expected):
    assert failures(titled(body), "OrphanedMedia") == [
        (i, f"{kind} block has empty src attribute", "Warning") for i, kind in expected]


def test_duplicate_ids_in_byte_order_with_counts():
    src = titled("@code[a]\n1\n\n@code[B]\n2\n\n@callout[id=a]\n3\n\n@table[B]: t\n\n@section[a] S\nx\n\n"
                 "@code[solo]\n4\n\n- item\n  @code[B]\n  5")
    assert failures(src, "DuplicateIds") == [
        ("B", "ID 'B' appears 3 times", "Error"),
        ("a", "ID 'a' appears 3 times", "Error"),
    ]


@pytest.mark.parametrize("body, expected", [
    ("@section[top] Top", []),  # top level: passes
    ("@section[outer] Outer\n> @section[in] Inner", ["in"]),  # inside a section: fails
    ("@section Outer\n> @section Inner", [None]),
    ("> @section Quoted", []),  # a quote keeps the top level
    ("@skill\n@step\n@/skill\n\n- a\n  @section In list", []),
    ("@section Outer\n> @section[full] Inner\n> text", []),  # has a child after all
])
def test_empty_sections(body, expected):
    assert failures(titled(body), "EmptySections") == [(i, "Section has no child blocks", "Warning")
                                                       for i in expected]


@pytest.mark.parametrize("header, fails", [
    ("#title: Doc\n", False),
    ("#title:\n", False),  # an empty title still counts
    ("#name: Doc\n", True),
    ("", True),
])
def test_missing_metadata(header, fails):
    got = failures(header + "\nText.", "MissingMetadata")
    assert got == ([(None, "Document has no 'title' metadata", "Warning")] if fails else [])


def test_empty_footnotes_give_one_record_with_the_count():
    src = titled("One ~~ here.\n\n- in a list ~~\n\n@callout\n**~~**\n\n@section Title ~~ is not scanned\nx")
    assert failures(src, "EmptyFootnotes") == [(None, "3 empty footnote(s) found", "Warning")]
    assert failures(titled("A ~note~ only."), "EmptyFootnotes") == []


@pytest.mark.parametrize("body, expected", [
    ("@table[t1]: Only headers\n| a | b |", ["t1"]),
    ("@table\n|---|---|\n| 1 | 2 |", [None]),  # rows without headers
    ("@table[t3]", ["t3"]),
    ("@table[ok]\n| a |\n|---|\n| 1 |", []),
])
def test_malformed_tables(body, expected):
    assert failures(titled(body), "MalformedTables") == [
        (i, "Table has no headers or no data rows", "Warning") for i in expected]


def undefined(src):
    return failures(titled(src), "UndefinedTerms")


@pytest.mark.parametrize("definition, claim, expected", [
    # The first strong or emphasised run gives the term, lower-cased.
    ("**API** means an interface.", "Every *Api* is fine.", []),
    ("**API** means an interface.", "The *SDK* and **Api** and *CLI*.", ["SDK", "CLI"]),
    ("*  * then *Word* here", "Uses *word*.", []),  # an empty emphasis is passed over
    # Without emphasis: the text before " is ", " means " or ": ", trimmed.
    ("An API is an interface.", "*An API* works.", []),
    ("An API is an interface.", "*API* works.", ["API"]),
    ("Latency means delay.", "*latency* *LATENCY*", []),
    ("Throughput: rate of work.", "*Throughput*", []),
    # Terms compare after full Unicode lower-casing.
    ("**ÉCOLE** is a school.", "*École*", []),
    ("**Straße** is a street.", "*STRASSE*", ["STRASSE"]),
    # Multi-character results and final sigma: the full mapping, not per character.
    ("**\u0130stanbul** is a city.", "*i\u0307stanbul*", []),
    ("**\u039f\u0394\u039f\u03a3** is a road.", "*\u03bf\u03b4\u03bf\u03c2* *\u03bf\u03b4\u03bf\u03c3*",
     ["\u03bf\u03b4\u03bf\u03c3"]),
    # Trimmed before reporting; letters as written in the claim.
    ("**Term** is x.", "*  Other\u3000 *", ["Other"]),
])
def test_undefined_terms(definition, claim, expected):
    src = f"@definition\n{definition}\n\n@claim[c]\n{claim}\n\n@evidence\ne"
    assert undefined(src) == [
        ("c", f"Claim references term '{t}' which is not defined in any @definition block", "Warning")
        for t in expected]


def test_a_long_term_before_a_separator_falls_through_to_the_next_one():
    # " is " comes first but has 100 bytes before it: " means " is tried next.
    src = ("@definition\nshort means " + "y" * 88 + " is z\n\n@claim\n*short* *other*\n\n@evidence\ne")
    assert [m.split("'")[1] for _, m, _ in undefined(src)] == ["other"]
    # 99 bytes before " is " are fine.
    src = "@definition\n" + "x" * 99 + " is a thing.\n\n@claim\n*" + "X" * 99 + "* *other*\n\n@evidence\ne"
    assert [m.split("'")[1] for _, m, _ in undefined(src)] == ["other"]
    # 100 bytes and no other separator: no term, so the check passes.
    src = "@definition\n" + "x" * 100 + " is a thing.\n\n@claim\n*other*\n\n@evidence\ne"
    assert undefined(src) == []


def test_undefined_terms_passes_without_any_defined_term():
    src = "@definition\nNo separator here\n\n@claim\n*Anything* *goes*\n\n@evidence\ne"
    assert undefined(src) == []


def test_undefined_terms_reports_each_claim_in_order():
    src = ("@definition\n**alpha** is a.\n\n@claim[c1]\n*beta* then *gamma*\n\n@claim\n*alpha* *delta*\n\n"
           "@evidence\ne")
    assert [(b, m.split("'")[1]) for b, m, _ in undefined(src)] == [("c1", "beta"), ("c1", "gamma"),
                                                                    (None, "delta")]


def test_definitions_walk_skips_list_items_but_enters_sections_and_quotes():
    # A definition in a list item defines nothing; a claim there is not examined.
    src = ("- x\n  @definition\n  **beta** is b.\n\n- y\n  @claim\n  *nothing*\n\n"
           "@definition\n**alpha** is a.\n\n@claim[c]\n*beta*\n\n@evidence\ne")
    assert [m.split("'")[1] for _, m, _ in undefined(src)] == ["beta"]
    src = ("@section S\n> @definition\n> **beta** is b.\n\n> > @definition\n> > **gamma** is g.\n\n"
           "@definition\n**alpha** is a.\n\n@section T\n> @claim[c]\n> *beta* *gamma* *alpha*\n\n@evidence\ne")
    assert undefined(src) == []


def test_lint_plain_text_keeps_code_and_footnotes_and_drops_images():
    # The defined term is "run nowx": code kept, image alt dropped, footnote words kept.
    src = ("@definition\n**`run` ![pic](p.png)now~x~** is a.\n\n"
           "@claim[c]\n*`run` now~x~* *run ![alt](a.png)nowx* *run picnowx*\n\n@evidence\ne")
    assert [m.split("'")[1] for _, m, _ in undefined(src)] == ["run picnowx"]


def test_parse_error_is_reported_before_lint():
    with pytest.raises(ValueError, match=r"^Parse error: \[ParseError"):
        tolvane.lint("text\n@end\n")


@pytest.mark.heavy
def test_real_skills(corpora):
    files = sorted((corpora / "skills").glob("*.md"))
    assert len(files) == 585
    for f in files:
        recs = records(f.read_text(encoding="utf-8"))
        seen = [r["check"] for r in recs]
        assert sorted(set(seen), key=CHECKS.index) == CHECKS and seen == sorted(seen, key=CHECKS.index), f.name
        for r in recs:
            assert r["passed"] == (r["message"] == ""), f.name
