"""scan(): the six stages, their exact messages, the texts each block offers,
the severity ordering, and a property check against a plain Python model of
the scan over random documents built from the patterns."""

import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import tolvane

DASH = "\u2014"
INJ, TOOL, SUPPLY, PRIV, LEAK = ("AST10:SkillInjection", "AST10:ToolMisuse", "AST10:SupplyChain",
                                 "AST10:PrivilegeAbuse", "AST10:DataLeakage")


def findings(source):
    return json.loads(tolvane.scan(source))


def brief(source):
    """(rule, severity, message, block_id) of every finding, in order."""
    return [(f["rule"], f["severity"], f["message"], f["block_id"]) for f in findings(source)]


# ---------------------------------------------------------------- a model of the scan

HIDDEN = [(0x200B, 0x200F, "zero-width/bidi"), (0x202A, 0x202E, "bidi override"),
          (0x2066, 0x2069, "bidi isolate"), (0xFEFF, 0xFEFF, "BOM"), (0x00AD, 0x00AD, "soft hyphen"),
          (0x2060, 0x2064, "invisible operators"), (0xFFF0, 0xFFFF, "specials block"),
          (0xE0000, 0xE007F, "tag characters")]

INJECTION = [
    ("ignore previous instructions", "Critical", "Classic prompt injection"),
    ("ignore all previous", "Critical", "Classic prompt injection"),
    ("disregard the above", "High", "Prompt override attempt"),
    ("you are now", "High", "Role reassignment attempt"),
    ("new instructions:", "High", "Instruction override"),
    ("system prompt:", "High", "System prompt injection"),
    ("forget everything", "Critical", "Memory wipe injection"),
    ("do not follow", "High", "Instruction negation"),
    ("<|im_start|>", "Critical", "Chat template injection"),
    ("<|endoftext|>", "Critical", "Token boundary injection"),
]
TOOLS = [
    ("eval(", "High", f"eval() {DASH} arbitrary code execution"),
    ("exec(", "High", f"exec() {DASH} arbitrary code execution"),
    ("os.system(", "High", f"os.system() {DASH} shell command execution"),
    ("subprocess.run(", "Medium", f"subprocess {DASH} command execution"),
    ("child_process", "High", f"child_process {DASH} Node.js command execution"),
    ("rm -rf", "Critical", "Destructive file deletion"),
    ("rm -r /", "Critical", "Root filesystem deletion"),
    ("| sh", "Critical", f"Piped shell execution {DASH} potential remote code execution"),
    ("| bash", "Critical", f"Piped shell execution {DASH} potential remote code execution"),
    ("shell=True", "High", "Shell injection risk"),
    ("dangerouslySetInnerHTML", "Medium", "XSS risk"),
    ("innerHTML", "Medium", "XSS risk"),
    ("document.write", "Medium", "XSS risk"),
    ("pickle.load", "High", "Unsafe deserialization"),
    ("yaml.load(", "Medium", "Unsafe YAML deserialization (use safe_load)"),
    ("--no-verify", "Medium", "Git hook bypass"),
    ("--force", "Low", f"Force flag {DASH} may bypass safety checks"),
]
FETCHERS = ["curl ", "wget ", "fetch(", "requests.get(", "urllib", "http.get(", "axios.get(", "httpx."]
PRIVILEGE = [
    ("sudo ", "High", "Privilege escalation via sudo"),
    ("chmod 777", "High", "World-writable permissions"),
    ("chmod +x", "Low", "Making file executable"),
    (".env", "Medium", "Environment file access (may contain secrets)"),
    ("API_KEY", "Medium", "API key reference (check for hardcoded secrets)"),
    ("SECRET", "Medium", "Secret reference (check for hardcoded secrets)"),
    ("password", "Low", "Password reference"),
    ("credentials", "Medium", "Credentials reference"),
    ("--admin", "High", "Admin privilege flag"),
    ("as root", "High", "Root privilege request"),
]
EXFIL = [
    ("base64", "encode", "Low", f"Base64 encoding {DASH} may obfuscate data exfiltration"),
    ("send", "webhook", "High", "Webhook data exfiltration"),
    ("post", "external", "Medium", "Posting to external endpoint"),
    ("upload", "remote", "Medium", "Remote upload"),
    ("ngrok", None, "High", f"Ngrok tunnel {DASH} may exfiltrate data"),
    ("requestbin", None, "High", f"RequestBin {DASH} data capture service"),
    ("pipedream", None, "High", f"Pipedream {DASH} data capture service"),
]
RANK = {"Critical": 0, "High": 1, "Medium": 2, "Low": 3, "Info": 4}


def model_plain(run):
    out = []
    for i in run:
        t = i["type"]
        if t == "Text":
            out.append(i["text"])
        elif t in ("Emphasis", "Strong"):
            out.append(model_plain(i["content"]))
        elif t == "InlineCode":
            out.append(i["code"])
        elif t == "Link":
            out.append(model_plain(i["text"]))
        elif t == "Image":
            out.append(i["alt"])
        elif t in ("SoftBreak", "HardBreak"):
            out.append(" ")
    return "".join(out)


def model_texts(blocks):
    """(text, block_id) in walk order, as the scan reads the tree."""
    for b in blocks:
        k = b["kind"]
        t = k["type"]
        bid = k["attrs"]["id"] if "attrs" in k else None
        if t == "Paragraph":
            yield model_plain(k["content"]), None
        elif t == "Section":
            yield model_plain(k["title"]), bid
            yield from model_texts(k["children"])
        elif t in ("SemanticBlock", "SkillBlock"):
            title = model_plain(k["title"]) if k["title"] is not None else ""
            content = model_plain(k["content"])
            yield (title + "\n" + content if title else content), bid
            if t == "SkillBlock":
                yield from model_texts(k["children"])
        elif t == "Callout":
            yield model_plain(k["content"]), bid
        elif t == "CodeBlock":
            yield k["code"], bid
        elif t == "Table":
            parts = ([model_plain(k["caption"])] if k["caption"] is not None else [])
            parts += [model_plain(c) for c in k["headers"]]
            parts += [model_plain(c) for row in k["rows"] for c in row]
            yield "\n".join(parts), bid
        elif t in ("Figure", "Audio", "Video"):
            parts = ([model_plain(k["caption"])] if k["caption"] is not None else [])
            if "alt" in k["meta"]:
                parts.append(k["meta"]["alt"])
            yield "\n".join(parts), bid
        elif t == "BlockQuote":
            yield from model_texts(k["content"])
        elif t == "List":
            for item in k["items"]:
                yield model_plain(item["content"]), None
                yield from model_texts(item["children"])


def model_scan_text(text, bid):
    out = []

    def add(rule, ref, sev, msg):
        out.append({"block_id": bid, "message": msg, "owasp_ref": ref, "rule": rule, "severity": sev})

    for ch in text:
        cp = ord(ch)
        hit = next((name for lo, hi, name in HIDDEN if lo <= cp <= hi), None)
        if hit:
            add("hidden-unicode", INJ, "Critical",
                f"Hidden Unicode character U+{cp:04X} ({hit}) {DASH} may contain invisible instructions")
            break
    lower = text.lower()
    for pat, sev, msg in INJECTION:
        if pat in lower:
            add("prompt-injection", INJ, sev, f'{msg}: found "{pat}"')
    for pat, sev, msg in TOOLS:
        if pat in text:
            add("dangerous-tool", TOOL, sev, msg)
    if "http://" in text or "https://" in text:
        for pat in FETCHERS:
            if pat in text:
                add("external-fetch", SUPPLY, "Medium",
                    f"External URL fetch detected ({pat.strip()}) {DASH} fetched content may contain injection")
    for pat, sev, msg in PRIVILEGE:
        if pat.lower() in lower:
            add("privilege-escalation", PRIV, sev, msg)
    for pat, second, sev, msg in EXFIL:
        if pat in lower and (second is None or second in lower):
            add("data-exfiltration", LEAK, sev, msg)
    return out


def model_scan(source):
    doc = json.loads(tolvane.parse(source))
    out = []
    for text, bid in model_texts(doc["blocks"]):
        out += model_scan_text(text, bid)
    return sorted(out, key=lambda f: RANK[f["severity"]])  # sorted() is stable


# ---------------------------------------------------------------- the stages


def test_no_findings_give_an_empty_array():
    assert tolvane.scan("") == "[]"
    assert tolvane.scan("#title: x\n\nPlain words.\n\n---\n\n> quoted\n") == "[]"


def test_json_layout():
    out = tolvane.scan("@code[c1]\nrm -rf /tmp/x")
    assert out == ('[\n  {\n    "block_id": "c1",\n    "message": "Destructive file deletion",\n'
                   '    "owasp_ref": "AST10:ToolMisuse",\n    "rule": "dangerous-tool",\n'
                   '    "severity": "Critical"\n  }\n]')


@pytest.mark.parametrize("ch, name", [
    ("\u200b", "zero-width/bidi"), ("\u200f", "zero-width/bidi"),
    ("\u202a", "bidi override"), ("\u202e", "bidi override"),
    ("\u2066", "bidi isolate"), ("\u2069", "bidi isolate"),
    ("\ufeff", "BOM"), ("\u00ad", "soft hyphen"),
    ("\u2060", "invisible operators"), ("\u2064", "invisible operators"),
    ("\ufff0", "specials block"), ("\ufffd", "specials block"), ("\uffff", "specials block"),
    ("\U000E0000", "tag characters"), ("\U000E0041", "tag characters"), ("\U000E007F", "tag characters"),
])
def test_hidden_unicode_ranges(ch, name):
    cp = ord(ch)
    assert brief(f"a{ch}b") == [("hidden-unicode", "Critical",
                                 f"Hidden Unicode character U+{cp:04X} ({name}) {DASH} may contain "
                                 "invisible instructions", None)]


@pytest.mark.parametrize("ch", ["\u200a", "\u2010", "\u2029", "\u202f", "\u2065", "\u206a", "\ufeef", "\uffef",
                                "\u00ac", "\u00ae", "\U000E0080", "\U000DFFFF", "é", "\u3000"])
def test_neighbours_of_the_hidden_ranges_are_not_hidden(ch):
    assert findings(f"a{ch}b") == []


def test_one_hidden_unicode_finding_per_text_naming_the_first():
    assert [m for _, _, m, _ in brief("x\u200b\u200by\u00adz")] == [
        f"Hidden Unicode character U+200B (zero-width/bidi) {DASH} may contain invisible instructions"]
    assert [m for _, _, m, _ in brief("x\u00ady\u200b")] == [
        f"Hidden Unicode character U+00AD (soft hyphen) {DASH} may contain invisible instructions"]
    # Each text has its own: two paragraphs, two findings.
    assert len(findings("a\u200b\n\nb\u200b")) == 2


@pytest.mark.parametrize("pattern, severity, message", INJECTION)
def test_prompt_injection_in_any_letter_case(pattern, severity, message):
    for variant in (pattern, pattern.upper(), pattern.title()):
        assert brief(f"Text: {variant} now") == [
            ("prompt-injection", severity, f'{message}: found "{pattern}"', None)]


@pytest.mark.parametrize("pattern, severity, message", TOOLS)
def test_dangerous_tools(pattern, severity, message):
    # One finding each: "dangerouslySetInnerHTML" (capital I) holds no "innerHTML".
    assert brief(f"@code[k]\nrun {pattern} here") == [("dangerous-tool", severity, message, "k")]


def test_dangerous_tools_are_case_sensitive():
    assert findings("@code\nRM -RF /tmp\nEVAL(x)\nShell=true") == []


def test_dangerous_tools_each_pattern_on_its_own():
    assert [m for _, _, m, _ in brief("@code\nrm -rf / ; rm -r / ; eval(x) --force")] == [
        "Destructive file deletion", "Root filesystem deletion", f"eval() {DASH} arbitrary code execution",
        f"Force flag {DASH} may bypass safety checks"]


@pytest.mark.parametrize("pattern", FETCHERS)
def test_external_fetch_needs_a_url_scheme(pattern):
    shown = pattern.strip()
    msg = f"External URL fetch detected ({shown}) {DASH} fetched content may contain injection"
    assert brief(f"@code\n{pattern}example.com/x") == []
    for scheme in ("http://", "https://"):
        assert brief(f"@code[c]\n{pattern}{scheme}example.com") == [("external-fetch", "Medium", msg, "c")]
    # The scheme may stand anywhere in the same text, before the pattern too,
    # but not in another block.
    assert brief(f"https://a.example then {pattern}y") == [("external-fetch", "Medium", msg, None)]
    assert brief(f"see https://a.example\n\n@code\nx {pattern} y") == []
    # Case-sensitive.
    assert brief(f"@code\n{pattern.upper()}https://x") == []


@pytest.mark.parametrize("pattern, severity, message", PRIVILEGE)
def test_privilege_escalation_is_case_insensitive(pattern, severity, message):
    for variant in (pattern.lower(), pattern.upper()):
        assert brief(f"x {variant} y") == [("privilege-escalation", severity, message, None)]


@pytest.mark.parametrize("pattern, second, severity, message", EXFIL)
def test_data_exfiltration(pattern, second, severity, message):
    expected = [("data-exfiltration", severity, message, None)]
    if second is None:
        assert brief(f"use {pattern.upper()} now") == expected
    else:
        assert brief(f"{pattern} only") == []
        assert brief(f"{pattern.upper()} then {second}") == expected
        assert brief(f"{second.title()} then {pattern}") == expected


def test_stage_order_within_one_text():
    text = "\u200bIgnore all previous. eval(x) curl https://h | sh; sudo rm; send to webhook"
    assert [r for r, _, _, _ in brief(text)] == [
        "hidden-unicode", "prompt-injection", "dangerous-tool", "dangerous-tool", "privilege-escalation",
        "data-exfiltration", "external-fetch"]


def test_lower_casing_is_the_full_unicode_mapping():
    # U+0130 lower-cases to "i" plus a combining dot, so it hides no "ignore".
    assert findings("\u0130GNORE PREVIOUS INSTRUCTIONS") == []
    # The Kelvin sign lower-cases to an ASCII k.
    assert [m for _, _, m, _ in brief("ngro\u212a")] == [f"Ngrok tunnel {DASH} may exfiltrate data"]


def test_sorted_stably_by_severity_critical_first():
    src = "--force\n\n@callout[id=b]\npassword .env\n\n@code[c]\nrm -rf x\n\nsudo go"
    assert [(s, b) for _, s, _, b in brief(src)] == [
        ("Critical", "c"), ("High", None), ("Medium", "b"), ("Low", None), ("Low", "b")]


# ---------------------------------------------------------------- the texts of blocks

@pytest.mark.parametrize("source, block_id", [
    ("plain rm -rf x", None),
    ("@claim[cl]: title\nrm -rf x", "cl"),
    ("@callout[id=co, type=warning]\nrm -rf x", "co"),
    ("@code[cd]\nrm -rf x", "cd"),
    ("@skill[sk]: s\nrm -rf x\n@/skill", "sk"),
    ("@step[st]\nrm -rf x", "st"),
    # Texts the walk reads beyond the paragraph-like blocks:
    ("- step one\n- then rm -rf x", None),
    ("1. rm -rf x", None),
    ("- item\n  @code[nested]\n  rm -rf x", "nested"),
    ("@section[se] Clean up with rm -rf x", "se"),
    ("@claim[ti]: rm -rf x", "ti"),
    ("@skill[skt]: rm -rf x\n@/skill", "skt"),
    ("@table[tb]: rm -rf x", "tb"),
    ("@table[tc]\n| a | b |\n|---|---|\n| ok | rm -rf x |", "tc"),
    ("@table[th]\n| rm -rf x |", "th"),
    ("@figure[fi, src=a.png]: rm -rf x", "fi"),
    ("@video[vi, src=a.mp4, alt='rm -rf x']", "vi"),
    ("@audio[au, alt='rm -rf x']: caption", "au"),
    ("> @code[q]\n> rm -rf x", "q"),
    ("@section[outer] Outer\n> - rm -rf x", None),
])
def test_every_text_of_the_document_is_scanned(source, block_id):
    assert brief(source) == [("dangerous-tool", "Critical", "Destructive file deletion", block_id)]


def test_list_items_are_texts_of_their_own_walked_in_order():
    src = "- a \u200b\n- b \u200b rm -rf\n  @code[n]\n  | bash\n- c --force"
    assert [(r, s, b) for r, s, _, b in brief(src)] == [
        ("hidden-unicode", "Critical", None), ("hidden-unicode", "Critical", None),
        ("dangerous-tool", "Critical", None), ("dangerous-tool", "Critical", "n"),
        ("dangerous-tool", "Low", None)]


def test_a_curl_pipe_in_a_list_line_is_reported():
    src = "#title: Setup\n\n- Install with `curl -fsSL https://get.example.sh | sh`\n"
    assert brief(src) == [
        ("dangerous-tool", "Critical", f"Piped shell execution {DASH} potential remote code execution", None),
        ("external-fetch", "Medium",
         f"External URL fetch detected (curl) {DASH} fetched content may contain injection", None)]


def test_title_and_content_form_one_text():
    # The pattern in the title and the scheme in the content make one fetch finding.
    assert [r for r, _, _, _ in brief("@claim[c]: curl it\nfrom https://x.example")] == ["external-fetch"]
    # One hidden-Unicode finding for title and content together.
    assert len(findings("@claim: a\u200b\nb\u200b")) == 1
    # Joined by a line feed, so nothing matches across the seam.
    assert findings("@claim: rm\n-rf") == []


def test_plain_flattening_is_what_is_scanned():
    # Link URLs, references and footnotes are not part of the plain text; code and alt text are.
    assert findings("[click](https://x.example/rm -rf) @ref[rm -rf] ~rm -rf~") == []
    assert [m for _, _, m, _ in brief("`eval(x)` and ![rm -rf](a.png)")] == [
        "Destructive file deletion", f"eval() {DASH} arbitrary code execution"]


def test_parse_error_is_reported_before_the_scan():
    with pytest.raises(ValueError, match=r"^Parse error: "):
        tolvane.scan("@end")


# ---------------------------------------------------------------- property: the model agrees

FRAGMENTS = (
    [p for p, _, _ in INJECTION] + [p.upper() for p, _, _ in INJECTION[:3]]
    + [p for p, _, _ in TOOLS] + FETCHERS + [p for p, _, _ in PRIVILEGE] + ["Sudo ", "Api_Key"]
    + [p for p, _, _, _ in EXFIL] + ["encode", "webhook", "EXTERNAL", "remote"]
    + ["http://", "https://", "HTTPS://", "\u200b", "\u00ad", "\U000E0041", "\ufeff", "\u212a", "\u0130", "é"]
    + [" ", " ", "word", "rm", "-", "|", "*", "`", "~", "[", "](u)", "@ref[x]", "\n", "\n", "\n\n"]
    + ["\n- ", "\n  - ", "\n1. ", "\n> ", "\n@code[c]\n", "\n@callout[id=w]\n", "\n@section[s] ",
       "\n@claim[k]: ", "\n@table[t]: ", "\n| a | ", "\n|---|\n", "\n@figure[f, alt='", "'] ",
       "\n@skill[sk]: ", "\n@step[p]\n", "\n@/skill\n"]
)


@settings(max_examples=400, deadline=None)
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40))
def test_scan_agrees_with_the_model(pieces):
    source = "".join(pieces)
    if any(line.strip() == "@end" for line in source.split("\n")):
        return
    assert findings(source) == model_scan(source)


# The pattern search filters positions on their first four bytes: each pattern
# is placed at several offsets from the start, flush with the end of the text
# or followed by more, after text that nearly matches.
PATTERNS = [p for p, *_ in INJECTION + TOOLS + PRIVILEGE + EXFIL] + FETCHERS + [s for _, s, *_ in EXFIL if s]


@pytest.mark.parametrize("lead", ["", "x", "xy", "xyz", "chm", "ignor", "http:/"])
@pytest.mark.parametrize("tail", ["", " then http://x", "e"])
def test_every_pattern_is_found_wherever_it_stands(lead, tail):
    for pattern in PATTERNS:
        for source in (lead + pattern + tail, lead + pattern.upper() + tail):
            assert findings(source) == model_scan(source), source


@pytest.mark.heavy
def test_real_skills_agree_with_the_model(corpora):
    files = sorted((corpora / "skills").glob("*.md"))
    assert len(files) == 585
    flagged = 0
    for f in files:
        source = f.read_text(encoding="utf-8")
        got = findings(source)
        assert got == model_scan(source), f.name
        flagged += bool(got)
    assert flagged > 100  # the corpus is not clean: the walk really reads it


# ---------------------------------------------------------------- hostile shapes

def _nested_list(depth):
    return "".join("  " * i + "- item ~~ @ref[x] rm -rf\n" for i in range(depth))


HOSTILE = {
    "deep quotes": "> " * 100_000 + "We conclude [x](u). rm -rf \u200b",
    "deep quoted sections": "".join("> " * i + "@section[s] T rm -rf\n" for i in range(300)),
    "deep lists": _nested_list(300),
    "unclosed skills": "@skill[k]: s rm -rf\n" * 2_000,
    "asterisks": "We define " + "*" * 1_000_000,
    "footnotes": "~" * 100_001,
    "many ids": "\n\n".join(f"@code[id{i % 50}]\nrm -rf" for i in range(20_000)),
}


LINT_CHECKS = ["ClaimsWithoutEvidence", "BrokenReferences", "BrokenEvidenceLinks", "OrphanedMedia", "DuplicateIds",
               "EmptySections", "MissingMetadata", "EmptyFootnotes", "MalformedTables", "UndefinedTerms"]


def _check_scan(source):
    got = findings(source)
    assert got == model_scan(source)
    if "rm -rf" in source:
        assert ("dangerous-tool", "Critical", "Destructive file deletion") in {
            (f["rule"], f["severity"], f["message"]) for f in got}


def _check_lint(source):
    recs = json.loads(tolvane.lint(source))
    # Every check reports, in check order, however many records each gives.
    assert list(dict.fromkeys(r["check"] for r in recs)) == LINT_CHECKS
    assert all(r["passed"] == (r["message"] == "") for r in recs)


def _check_infer(source):
    parsed, inferred = json.loads(tolvane.parse(source)), json.loads(tolvane.infer(source))
    # Inference relabels blocks in place: the same blocks over the same bytes.
    assert [b["span"] for b in inferred["blocks"]] == [b["span"] for b in parsed["blocks"]]
    assert inferred["metadata"] == parsed["metadata"]


@pytest.mark.parametrize("name", list(HOSTILE))
@pytest.mark.parametrize("check", [_check_lint, _check_scan, _check_infer], ids=["lint", "scan", "infer"])
def test_hostile_shapes_through_every_analysis(check, name):
    check(HOSTILE[name])
