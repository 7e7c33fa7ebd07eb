"""The Pygments lexer: found through the entry point by its alias, and no
error token on the examples, the golden documents, written VYR or any text."""

import json
import pathlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

pygments = pytest.importorskip("pygments", reason="pygments is not installed (the [highlight] extra)")
from pygments.token import Error, Keyword  # noqa: E402

import tolvane  # noqa: E402
from vyr_cli.highlight import VyrLexer  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = sorted(ROOT.glob("examples/*.vyr")) + sorted((ROOT / "tests" / "golden").rglob("*.vyr"))


def errors(text):
    return [v for t, v in VyrLexer().get_tokens(text) if t in Error]


@pytest.mark.parametrize("path", DOCUMENTS, ids=lambda p: p.name)
def test_documents_tokenize_without_errors(path):
    text = path.read_text(encoding="utf-8")
    assert errors(text) == []
    assert "".join(v for _, v in VyrLexer().get_tokens(text)).rstrip("\n") == text.rstrip("\n")


def test_written_canonical_document_tokenizes_without_errors():
    ir = (ROOT / "tests" / "golden" / "writers" / "canonical.ir.json").read_text(encoding="utf-8")
    assert errors(tolvane.render(ir, "vyr")) == []


def test_directives_are_keywords():
    toks = list(VyrLexer().get_tokens("@skill[name=x]: Deploy\n@step\nRun.\n@/skill\n"))
    assert ("@", "skill") == tuple(v for t, v in toks[:2]) and toks[0][0] in Keyword


@settings(max_examples=60, deadline=None)
@given(st.text(alphabet=st.sampled_from("ab @#:[]=,-*`~!()>|\\\n.1 \t")))
def test_any_text_tokenizes_without_errors(text):
    assert errors(text) == []


def test_registered_for_pygments():
    """Declared in pyproject.toml; once installed, Pygments finds it by alias."""
    assert 'vyr = "vyr_cli.highlight:VyrLexer"' in (ROOT / "pyproject.toml").read_text(encoding="utf-8")
    from importlib import metadata

    try:
        metadata.distribution("tolvane")
    except metadata.PackageNotFoundError:
        pytest.skip("tolvane is not pip-installed here: the entry point exists only after pip install")
    from pygments.lexers import get_lexer_by_name

    assert get_lexer_by_name("vyr").__class__.__name__ == "VyrLexer"


def test_editor_grammar_and_extension_agree():
    editors = ROOT / "editors"
    grammar = json.loads((editors / "vyr.tmLanguage.json").read_text(encoding="utf-8"))
    package = json.loads((editors / "vscode" / "package.json").read_text(encoding="utf-8"))
    (entry,) = package["contributes"]["grammars"]
    assert entry["scopeName"] == grammar["scopeName"]
    copy = editors / "vscode" / entry["path"]
    assert copy.read_text(encoding="utf-8") == (editors / "vyr.tmLanguage.json").read_text(encoding="utf-8"), \
        "run editors/vscode/make-extension"
    assert package["contributes"]["languages"][0]["extensions"] == [".vyr"]


def test_grammar_lexer_and_vim_syntax_are_written_from_one_list():
    import importlib.util
    import re

    from vyr_cli.suggest import DIRECTIVES

    spec = importlib.util.spec_from_file_location("generate", ROOT / "editors" / "generate.py")
    generate = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(generate)
    for path, text in generate.files().items():
        assert path.read_text(encoding="utf-8") == text, f"run editors/generate.py ({path.name})"
    grammar = json.loads((ROOT / "editors" / "vyr.tmLanguage.json").read_text(encoding="utf-8"))
    named = re.search(r"\(@\)\(([^)]*)\)", grammar["repository"]["directive"]["begin"]).group(1).split("|")
    vim = re.search(r"syn keyword vyrDirective contained (.*)", generate.vim_text()).group(1).split()
    assert named == vim == list(DIRECTIVES)
    # The lexer marks exactly those names as directives.
    for name in DIRECTIVES:
        toks = list(VyrLexer().get_tokens(f"@{name}: x\n"))
        assert toks[1] == (Keyword, name), name
    assert Keyword not in {t for t, v in VyrLexer().get_tokens("@stpe: x\n") if v == "stpe"}


@pytest.mark.skipif(__import__("shutil").which("vim") is None, reason="vim is not installed")
def test_vim_loads_the_syntax_and_names_the_parts(tmp_path):
    import subprocess

    doc = tmp_path / "t.vyr"
    doc.write_text("#title: T\n@skill[name=x]: D\n@stpe: a\n@/skill\n", encoding="utf-8")
    out = tmp_path / "out"
    probe = " ".join(f'synIDattr(synID({line},{col},1),"name")' for line, col in ((1, 2), (2, 2), (2, 8), (3, 2), (4, 1)))
    subprocess.run(["vim", "-Nu", "NONE", "-i", "NONE", "-es", "-c", "syntax on",
                    "-c", f"set rtp^={ROOT / 'editors' / 'vim'}", "-c", f"edit {doc}", "-c", "set ft=vyr",
                    "-c", f"redir! > {out}", "-c", f"echo {probe}", "-c", "redir END", "-c", "qa!"],
                   check=True, timeout=60, capture_output=True)
    assert out.read_text().split() == ["vyrMetadataKey", "vyrDirective", "vyrAttribute", "vyrCloser"]
