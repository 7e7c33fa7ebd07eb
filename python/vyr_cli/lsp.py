"""The VYR language server (`vyr lsp`, stdio), on pygls: diagnostics on open
and change from the same analyses, rules and settings as `vyr scan` and
`vyr lint` (a SKILL.md as a skill of its folder, a *.vyr file as a
document, lint's parser hints included), each at its finding's exact range; formatting with the
canonical writer; document symbols for sections and skill blocks; hover and
go-to-definition on "@ref[...]" and footnotes.

Positions: the module reports byte spans; LSP counts UTF-16 code units per
line, so every span goes through `Positions`."""

import argparse
import bisect
import json
import os
import re
from urllib.parse import unquote, urlparse

import tolvane
from lsprotocol import types as lsp
from pygls.lsp.server import LanguageServer

from vyr_cli import report, skill_files, suggest

REF = re.compile(r"@ref\[([^\]\n]*)\]")
FOOTNOTE = re.compile(r"~([^~\n]*)~")


class Positions:
    """Byte offsets of a UTF-8 text to LSP positions and back."""

    def __init__(self, text):
        self.text = text
        self.data = text.encode("utf-8")
        self.starts = [0] + [m.end() for m in re.finditer(b"\n", self.data)]

    def position(self, offset):
        offset = max(0, min(offset, len(self.data)))
        line = bisect.bisect_right(self.starts, offset) - 1
        prefix = self.data[self.starts[line]:offset].decode("utf-8", "replace")
        return lsp.Position(line=line, character=len(prefix.encode("utf-16-le")) // 2)

    def range(self, start, end):
        return lsp.Range(start=self.position(start), end=self.position(end))

    def line_text(self, line):
        if line >= len(self.starts):
            return ""
        end = self.starts[line + 1] - 1 if line + 1 < len(self.starts) else len(self.data)
        return self.data[self.starts[line]:end].decode("utf-8", "replace")

    def utf16_column(self, line, column):
        """The LSP character of the code-point `column` (from 1) of `line`."""
        prefix = self.line_text(line)[:max(column - 1, 0)]
        return len(prefix.encode("utf-16-le", "surrogatepass")) // 2

    def char_index(self, line, character):
        """The str index in line `line` of an LSP character position."""
        text = self.line_text(line)
        units = 0
        for i, ch in enumerate(text):
            if units >= character:
                return i
            units += 2 if ord(ch) > 0xFFFF else 1
        return len(text)


def _walk(blocks):
    for b in blocks:
        yield b
        k = b["kind"]
        for key in ("children",):
            if isinstance(k.get(key), list):
                yield from _walk(k[key])


def _plain(run):
    out = []
    for i in run or []:
        if "text" in i and isinstance(i["text"], str):
            out.append(i["text"])
        elif "code" in i:
            out.append(i["code"])
        elif "target" in i:
            out.append(i["target"])
        for key in ("content", "text"):
            if isinstance(i.get(key), list):
                out.append(_plain(i[key]))
    return "".join(out)


def _title(kind):
    t = kind.get("title")
    if t:
        return _plain(t)
    return kind.get("skill_type") or kind.get("block_type") or kind["type"]


def parse(text):
    try:
        return json.loads(tolvane.parse(text))
    except ValueError:
        return None


_SEVERITY = {"Critical": lsp.DiagnosticSeverity.Error, "High": lsp.DiagnosticSeverity.Error,
             "Medium": lsp.DiagnosticSeverity.Warning, "Low": lsp.DiagnosticSeverity.Information,
             "Info": lsp.DiagnosticSeverity.Hint}


def _findings(text, path):
    """The findings of the file at `path` holding `text`, as `vyr scan` and
    `vyr lint` give them: a SKILL.md is scanned with the other files of its
    folder (as saved) and checked against the skill format; a VYR document
    is linted (with the parser's hints) and scanned as a skill of one file.
    The project's settings and inline suppressions apply as they do there.
    Returns the findings of this file, or raises ValueError for a source the
    parser refuses."""
    name = os.path.basename(path) if path else "doc.vyr"
    folder = os.path.dirname(path) if path else None
    data = text.encode("utf-8", "surrogatepass")
    if name == skill_files.SKILL_FILE:
        files = {}
        if folder and os.path.isdir(folder):
            files = skill_files.files(folder, lambda message, fatal=True: None, scan=True)
        files[name] = data
        docs = [json.loads(tolvane.scan_skill(files)),
                json.loads(tolvane.lint_skill(files, os.path.basename(folder or "") or None, len(files) > 1))]
        findings = [f for d in docs for f in d["findings"] if f["file"] == name]
    else:
        doc = json.loads(tolvane.lint_findings(text, name))
        findings = doc["findings"] + suggest.hint_findings(name, text, report.rules())
        findings += json.loads(tolvane.scan_skill({name: data}))["findings"]
    settings = report.Settings(argparse.Namespace(
        format=None, json=False, fail_on=None, baseline=None, write_baseline=None, changed_since=None,
        show_suppressed=False, no_inline_suppressions=False, output=None, config=None, no_config=False))
    shown = path or name
    for f in findings:
        f["file"] = shown
        for e in f["evidence"]:
            e["file"] = shown if e["file"] == name else e["file"]
    settled = report.settle({"version": 1, "files": [{"path": shown, "bytes": len(data), "status": "scanned"}],
                             "findings": findings}, {shown: data}, settings)
    return [f for f in settled["findings"] if not f["suppressions"] and f["severity"] != "Info"]


def diagnostics(text, path=None):
    """The diagnostics of the document at `path` (None: a VYR document not
    saved yet), each at the exact range of its finding."""
    pos = Positions(text)
    try:
        findings = _findings(text, path)
    except ValueError as e:
        line = max(getattr(e, "line", 1) - 1, 0)
        message = str(e)
        if "(@end)" in message:
            message = "legacy v1 syntax (@end) is no longer supported: run 'vyr migrate-syntax FILE' to convert to v2"
        return [lsp.Diagnostic(range=lsp.Range(start=lsp.Position(line=line, character=0),
                                               end=lsp.Position(line=line, character=len(pos.line_text(line)))),
                               message=message, severity=lsp.DiagnosticSeverity.Error, source="vyr")]
    out = []
    for f in findings:
        start = lsp.Position(line=f["line"] - 1, character=pos.utf16_column(f["line"] - 1, f["column"]))
        end = lsp.Position(line=f["end_line"] - 1, character=pos.utf16_column(f["end_line"] - 1, f["end_column"]))
        family = report.rules().get(f["rule_id"], {}).get("family", "")
        out.append(lsp.Diagnostic(range=lsp.Range(start=start, end=end), message=f["message"],
                                  severity=_SEVERITY[f["severity"]], code=f["rule_id"],
                                  source="vyr lint" if family in ("lint", "skill-format") else "vyr scan"))
    return out


def symbols(text):
    doc = parse(text)
    if doc is None:
        return []
    pos = Positions(text)

    def make(b, nested):
        k = b["kind"]
        if k["type"] not in ("Section", "SkillBlock"):
            return None
        if k["type"] == "Section":
            kind = lsp.SymbolKind.Namespace
        elif k.get("skill_type") in ("Skill", "Scenario", "ArtifactSkill"):
            kind = lsp.SymbolKind.Class
        else:
            kind = lsp.SymbolKind.Method
        r = pos.range(b["span"]["start"], b["span"]["end"])
        # Children of a section come from its body, whose spans count from
        # the body itself: only skill children share the document's offsets.
        kids = [s for s in (make(c, True) for c in k.get("children", []) if k["type"] == "SkillBlock") if s]
        name = _title(k) or k["type"]
        return lsp.DocumentSymbol(name=name, detail=k.get("skill_type") or k["type"], kind=kind, range=r,
                                  selection_range=r, children=kids)

    return [s for s in (make(b, False) for b in doc["blocks"]) if s]


def _target_at(text, position):
    pos = Positions(text)
    line = pos.line_text(position.line)
    i = pos.char_index(position.line, position.character)
    for pattern, kind in ((REF, "ref"), (FOOTNOTE, "footnote")):
        for m in pattern.finditer(line):
            if m.start() <= i <= m.end():
                return kind, m.group(1), position.line, m
    return None


def hover(text, position):
    found = _target_at(text, position)
    if not found:
        return None
    kind, value, _, _ = found
    if kind == "footnote":
        return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.PlainText, value="Footnote: " + value))
    doc = parse(text)
    for b in _walk(doc["blocks"] if doc else []):
        a = b["kind"].get("attrs")
        if a and a.get("id") == value:
            return lsp.Hover(contents=lsp.MarkupContent(
                kind=lsp.MarkupKind.PlainText, value="%s: %s" % (b["kind"]["type"], _title(b["kind"]))))
    return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.PlainText, value="no block with id " + value))


def definition(text, uri, position):
    found = _target_at(text, position)
    if not found:
        return None
    kind, value, line, m = found
    if kind == "footnote":
        # A footnote is defined where it stands: its text.
        start = lsp.Position(line=line, character=m.start(1))
        return lsp.Location(uri=uri, range=lsp.Range(start=start, end=lsp.Position(line=line, character=m.end(1))))
    doc = parse(text)
    pos = Positions(text)
    for b in _walk(doc["blocks"] if doc else []):
        a = b["kind"].get("attrs")
        if a and a.get("id") == value:
            return lsp.Location(uri=uri, range=pos.range(b["span"]["start"], b["span"]["end"]))
    return None


def _path_of(uri):
    """The file a document's URI names, or None for one not on disk."""
    parsed = urlparse(uri)
    return unquote(parsed.path) if parsed.scheme == "file" else None


def build_server():
    server = LanguageServer("vyr", "0.1")

    def publish(uri):
        doc = server.workspace.get_text_document(uri)
        server.text_document_publish_diagnostics(
            lsp.PublishDiagnosticsParams(uri=uri, diagnostics=diagnostics(doc.source, _path_of(uri)),
                                         version=doc.version))

    @server.feature(lsp.TEXT_DOCUMENT_DID_OPEN)
    def did_open(params):
        publish(params.text_document.uri)

    @server.feature(lsp.TEXT_DOCUMENT_DID_CHANGE)
    def did_change(params):
        publish(params.text_document.uri)

    @server.feature(lsp.TEXT_DOCUMENT_FORMATTING)
    def formatting(params):
        doc = server.workspace.get_text_document(params.text_document.uri)
        try:
            formatted = tolvane.compile(doc.source, "vyr")
        except ValueError:
            return None
        if formatted == doc.source:
            return []
        end = Positions(doc.source).position(len(doc.source.encode("utf-8")))
        return [lsp.TextEdit(range=lsp.Range(start=lsp.Position(line=0, character=0), end=end), new_text=formatted)]

    @server.feature(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
    def document_symbol(params):
        return symbols(server.workspace.get_text_document(params.text_document.uri).source)

    @server.feature(lsp.TEXT_DOCUMENT_HOVER)
    def on_hover(params):
        return hover(server.workspace.get_text_document(params.text_document.uri).source, params.position)

    @server.feature(lsp.TEXT_DOCUMENT_DEFINITION)
    def on_definition(params):
        uri = params.text_document.uri
        return definition(server.workspace.get_text_document(uri).source, uri, params.position)

    return server


def main():
    build_server().start_io()
