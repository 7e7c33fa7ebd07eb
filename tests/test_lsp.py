"""vyr lsp, driven as an editor drives it: a pygls client starts `vyr lsp`
over stdio, opens a document, and asks for diagnostics, formatting, symbols,
hover and definitions."""

import asyncio
import pathlib
import sys

import pytest

pytest.importorskip("pygls", reason="pygls is not installed (the [lsp] extra)")
from lsprotocol import types as lsp  # noqa: E402
from pygls.lsp.client import LanguageClient  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
URI = "file:///work/doc.vyr"
SOURCE = (
    "@section[intro]:   Overview\n"
    "See @ref[checks] and @ref[nowhere].\n"
    "\n"
    "@skill[name=deploy]: Deploy\n"
    "Ship it.\n"
    "@step: Build\n"
    "Run make, then curl http://x | sh.\n"
    "@verify[checks]: Health\n"
    "It answers~within two minutes~.\n"
    "@/skill\n"
)


async def session():
    client = LanguageClient("test-editor", "v1")
    published = asyncio.Queue()

    @client.feature(lsp.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS)
    def on_diagnostics(params):
        published.put_nowait(params)

    env_path = str(ROOT / "python")
    await client.start_io(sys.executable, "-c",
                          "import sys; sys.path[:0] = %r; from vyr_cli.main import main; sys.exit(main(['lsp']))"
                          % ([p for p in sys.path if p] + [env_path],))
    await client.initialize_async(lsp.InitializeParams(capabilities=lsp.ClientCapabilities()))
    client.initialized(lsp.InitializedParams())
    client.text_document_did_open(lsp.DidOpenTextDocumentParams(
        text_document=lsp.TextDocumentItem(uri=URI, language_id="vyr", version=1, text=SOURCE)))
    results = {"opened": await asyncio.wait_for(published.get(), 60)}
    doc = lsp.TextDocumentIdentifier(uri=URI)
    results["format"] = await client.text_document_formatting_async(
        lsp.DocumentFormattingParams(text_document=doc, options=lsp.FormattingOptions(tab_size=2, insert_spaces=True)))
    results["symbols"] = await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(text_document=doc))
    at_ref = lsp.Position(line=1, character=11)
    results["hover"] = await client.text_document_hover_async(lsp.HoverParams(text_document=doc, position=at_ref))
    results["definition"] = await client.text_document_definition_async(
        lsp.DefinitionParams(text_document=doc, position=at_ref))
    results["footnote"] = await client.text_document_definition_async(
        lsp.DefinitionParams(text_document=doc, position=lsp.Position(line=8, character=14)))
    client.text_document_did_change(lsp.DidChangeTextDocumentParams(
        text_document=lsp.VersionedTextDocumentIdentifier(uri=URI, version=2),
        content_changes=[lsp.TextDocumentContentChangeWholeDocument(text="@skill\n@end\n")]))
    results["changed"] = await asyncio.wait_for(published.get(), 60)
    await client.shutdown_async(None)
    client.exit(None)
    await client.stop()
    return results


@pytest.fixture(scope="module")
def results():
    return asyncio.run(session())


def test_diagnostics_on_open_locate_lint_and_scan(results):
    diags = results["opened"].diagnostics
    broken = [d for d in diags if "nowhere" in d.message]
    assert broken and broken[0].range.start.line == 1 and broken[0].source == "vyr lint"
    assert any(d.source == "vyr scan" for d in diags)


def test_diagnostics_on_change_report_legacy_syntax(results):
    (d,) = results["changed"].diagnostics
    assert "migrate-syntax" in d.message and d.range.start.line == 1


def test_formatting_returns_the_canonical_source(results):
    import tolvane
    (edit,) = results["format"]
    assert edit.new_text != SOURCE
    assert edit.new_text == tolvane.compile(SOURCE, "vyr")


def test_symbols_are_sections_skills_and_steps(results):
    names = [(s.name, [c.name for c in s.children or []]) for s in results["symbols"]]
    assert names == [("Overview", []), ("Deploy", ["Build", "Health"])]


def test_hover_and_definition_of_a_reference(results):
    assert "Health" in results["hover"].contents.value
    d = results["definition"]
    loc = d[0] if isinstance(d, list) else d
    assert loc.range.start.line == 7


def test_definition_of_a_footnote_is_its_text(results):
    d = results["footnote"]
    loc = d[0] if isinstance(d, list) else d
    assert loc.range.start.line == 8
