"""The module surface: doc strings, __all__, signatures, argument binding and
conversion, and the mapping of failures to exceptions."""

import inspect

import pytest
import tolvane

from conftest import IS_PYPY

MODULE_DOC = """Tolvane Python module — quality layer for Agent Skills.

Functions (every argument may be given by position or by keyword):
  parse(source)                           -> JSON IR of the document
  migrate_syntax(source)                  -> the source in v2 syntax (@end -> @/name)
  import_markdown(source)                 -> JSON IR
  import_html(source, strip_chrome=False) -> JSON IR
  import_skill_md(source)                 -> JSON IR of the one skill block
  export_skill_md(source)                 -> SKILL.md text
  compile(source, format)                 -> the document in format
  render(json_ir, format)                 -> JSON IR rendered in format
  lint(source)                            -> JSON array (10 structural checks)
  scan(source)                            -> JSON array (OWASP AST10 security findings)
  infer(source, min_confidence=0.5)       -> enriched JSON IR
  clean_html(source)                      -> JSON IR of the page's main content
  hash_skill(source)                      -> "sha256:" + 64 lower-case hex digits
  generate_keypair()                      -> (private_key_b64, public_key_b64)
  sign_skill(source, private_key_b64)     -> Base64 Ed25519 signature
  verify_skill(source, signature_b64, public_key_b64) -> bool

Beyond the sixteen:
  scan_skill(files) -> findings JSON of a whole skill {path: text or bytes}
  extract(source, *, include_comments=False, include_tables=True, include_images=True, include_links=True, favor='balanced', base_url=None) -> JSON IR of a page's main content, with metadata
  hash_bundle(files, links=None) -> "sha256:" fingerprint of a skill folder
  sign_bundle(files, private_key_b64, links=None, comment=None) -> text of its SKILL.sig file
  verify_bundle(files, signature, public_key_b64, links=None) -> bool
  bundle_manifest(files, links=None) -> the folder's canonical manifest text
  bundle_report(files, signature, public_key_b64=None, links=None) -> JSON naming every difference
  bundle_excluded(paths, ignore_text='') -> [bool]: which paths a manifest leaves out
  scan_locations(source, kind='vyr') -> scan() findings with line, column, end and snippet in the source
  rules() -> JSON of every rule any analysis reports: id, family, name, category, title, help, severity
  skill_rules() -> the same as rules(), its former name
  lint_skill(files, folder=None, complete=None) -> findings JSON of the skill format checks
  lint_findings(source, path='') -> lint() failures as findings JSON, placed in the source
  import_to(source, kind, format, strip_chrome=False) -> a page, Markdown or SKILL.md in format

Formats: html, markdown (or md), lml, lml-conservative, lml-moderate,
lml-aggressive, lml-compact, json.
Bad input raises ValueError ("Parse error: ...", "Invalid JSON IR: ...",
"Unknown format: ...", "No @skill block found", ...); arguments of the
wrong type raise TypeError. The skill functions use the first top-level
@skill block."""

FUNCTIONS = [
    ("parse", "(source)", "Parse an VYR document and return JSON IR."),
    ("migrate_syntax", "(source)", "Migrate legacy VYR v1 syntax (`@end`) to v2 (`@/name`).\nIdempotent on v2 input."),
    ("import_markdown", "(source)", "Import a Markdown string into VYR JSON IR."),
    ("import_html", "(source, strip_chrome=False)", "Import HTML into VYR JSON IR."),
    ("import_skill_md", "(source)", "Import a SKILL.md file and return the skill block as JSON IR."),
    ("export_skill_md", "(source)", "Export an VYR skill to SKILL.md Markdown format."),
    ("compile", "(source, format)", 'Compile an VYR document to a target format.\nFormats: "html", "markdown", "lml", '
     '"lml-aggressive", "lml-compact",\n         "lml-conservative", "lml-moderate", "json"'),
    ("render", "(json_ir, format)", "Render an VYR JSON IR string to a target output format.\nUse this when you have "
     "JSON IR from `import_html`/`import_markdown`/etc."),
    ("lint", "(source)", "Lint an VYR document (10 structural checks). Returns JSON array of lint results."),
    ("scan", "(source)", "Security scan an VYR document (OWASP AST10 aligned). Returns JSON array of findings."),
    ("infer", "(source, min_confidence=0.5)", "Run semantic inference on an VYR document (pattern-based).\nReturns "
     "the enriched JSON IR with inferred semantic types."),
    ("clean_html", "(source)", "Clean HTML by stripping chrome (nav, header, footer, scripts, styles)\nand importing "
     "to VYR JSON IR. Equivalent to `vyr import --strip-chrome`."),
    ("hash_skill", "(source)", "Compute the SHA-256 content hash of a skill."),
    ("generate_keypair", "()", "Generate an Ed25519 keypair. Returns (private_key_base64, public_key_base64)."),
    ("sign_skill", "(source, private_key_b64)", "Sign a skill with an Ed25519 private key. Returns base64 signature."),
    ("verify_skill", "(source, signature_b64, public_key_b64)", "Verify a skill's Ed25519 signature. Returns True if valid."),
    ("scan_skill", "(files)", "Scan a whole skill for malicious behaviour. `files` maps each relative path\n(SKILL.md, "
     "scripts, references, configs) to its text or bytes. Returns the versioned findings JSON."),
]


def test_module_doc_and_all():
    assert tolvane.__doc__ == MODULE_DOC
    # The sixteen come first; functions added later follow them.
    assert tolvane.__all__[: len(FUNCTIONS)] == [name for name, _, _ in FUNCTIONS]
    assert tolvane.__name__ == "tolvane"


@pytest.mark.parametrize("name", tolvane.__all__)
def test_module_doc_lists_every_function_with_its_signature(name):
    assert f"  {name}{inspect.signature(getattr(tolvane, name))} " in tolvane.__doc__


@pytest.mark.parametrize("name, signature, doc", FUNCTIONS)
def test_signatures_and_doc_strings(name, signature, doc):
    fn = getattr(tolvane, name)
    assert fn.__doc__ == doc
    assert str(inspect.signature(fn)) == signature
    assert fn.__name__ == name


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: tolvane.parse(), "parse() missing required argument 'source' (pos 1)"),
        (lambda: tolvane.parse("a", "b"), "parse() takes exactly 1 positional argument (2 given)"),
        (lambda: tolvane.parse(text="a"), "parse() got an unexpected keyword argument 'text'"),
        (lambda: tolvane.parse("a", source="b"), "argument for parse() given by name ('source') and position (1)"),
        (lambda: tolvane.compile("a"), "compile() missing required argument 'format' (pos 2)"),
        (lambda: tolvane.import_html("a", False, 1), "import_html() takes at most 2 positional arguments (3 given)"),
        (lambda: tolvane.parse(5), "argument 'source': must be str, not int"),
        (lambda: tolvane.parse(b"x"), "argument 'source': must be str, not bytes"),
        (lambda: tolvane.compile("x", None), "argument 'format': must be str, not NoneType"),
        (lambda: tolvane.render(json_ir=1, format="json"), "argument 'json_ir': must be str, not int"),
        (lambda: tolvane.import_html("x", 1), "argument 'strip_chrome': must be bool, not int"),
        (lambda: tolvane.import_html("x", strip_chrome=None), "argument 'strip_chrome': must be bool, not NoneType"),
        (lambda: tolvane.infer("x", "0.5"), "argument 'min_confidence': must be real number, not str"),
        (lambda: tolvane.verify_skill("x", "y", public_key_b64=3), "argument 'public_key_b64': must be str, not int"),
        (lambda: tolvane.sign_skill(1, 2), "argument 'source': must be str, not int"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == message


def test_generate_keypair_takes_no_arguments():
    with pytest.raises(TypeError):
        tolvane.generate_keypair(1)
    with pytest.raises(TypeError):
        tolvane.generate_keypair(x=1)


def test_keyword_arguments_bind():
    assert tolvane.compile(format="json", source="x") == tolvane.parse("x")
    assert tolvane.render(format="json", json_ir=tolvane.parse("x")) == tolvane.parse("x")


def test_str_subclass_is_accepted():
    class S(str):
        pass

    assert tolvane.parse(S("x")) == tolvane.parse("x")


def test_lone_surrogates_raise_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        tolvane.parse("a\ud800b")


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: tolvane.compile("x", "HTML"), "Unknown format: HTML"),
        (lambda: tolvane.compile("x", ""), "Unknown format: "),
        (lambda: tolvane.hash_skill("Just text."), "No @skill block found"),
        (lambda: tolvane.hash_skill("@step: only a step\nx"), "No @skill block found"),
        (lambda: tolvane.hash_skill("> @skill: nested in a quote\n> @/skill"), "No @skill block found"),
        (lambda: tolvane.export_skill_md("Just text."), "No @skill block found"),
        (lambda: tolvane.sign_skill("Just text.", "key"), "No @skill block found"),
        (lambda: tolvane.verify_skill("Just text.", "sig", "key"), "No @skill block found"),
    ],
)
def test_value_errors(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == message
    assert e.value.args == (message,)


@pytest.mark.parametrize(
    "call",
    [
        lambda: tolvane.compile("@end", "bogus"),
        lambda: tolvane.lint("@end"),
        lambda: tolvane.scan("@end"),
        lambda: tolvane.infer("@end"),
        lambda: tolvane.hash_skill("@end"),
        lambda: tolvane.export_skill_md("@end"),
        lambda: tolvane.sign_skill("@end", "k"),
        lambda: tolvane.verify_skill("@end", "s", "k"),
    ],
)
def test_parse_error_comes_first(call):
    with pytest.raises(ValueError, match=r"^Parse error: \[ParseError \{ message: \"legacy v1 syntax"):
        call()


def test_compile_json_equals_parse():
    src = "#title: T\n\n@skill: S\n@step: a\nx\n@/skill\n"
    assert tolvane.compile(src, "json") == tolvane.parse(src)
    assert tolvane.render(tolvane.parse(src), "json") == tolvane.parse(src)


@pytest.mark.skipif(IS_PYPY, reason="reference counts are a CPython detail")
def test_no_reference_leaks_on_errors():
    import sys

    before = sys.getrefcount(ValueError)
    for _ in range(1000):
        with pytest.raises(ValueError):
            tolvane.compile("x", "bogus")
    assert sys.getrefcount(ValueError) - before < 10
