"""The VYR language server (`vyr lsp`, stdio), on pygls: diagnostics from
parsing, lint and the security scan on open and change; formatting with the
canonical writer; document symbols for sections and skill blocks; hover and
go-to-definition on "@ref[...]" and footnotes.

Positions: the module reports byte spans; LSP counts UTF-16 code units per
line, so every span goes through `Positions`."""

import bisect
import json
import re

import tolvane
from lsprotocol import types as lsp
from pygls.lsp.server import LanguageServer

REF = re.compile(r"@ref\[([^\]\n]*)\]")
FOOTNOTE = re.compile(r"~([^~\n]*)~")
QUOTED = re.compile(r"['\"]([^'\"]+)['\"]")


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


def diagnostics(text):
    pos = Positions(text)
    doc = parse(text)
    out = []
    if doc is None:
        lines = text.split("\n")
        line = next((n for n, l in enumerate(lines) if l.strip() == "@end"), 0)
        out.append(lsp.Diagnostic(
            range=lsp.Range(start=lsp.Position(line=line, character=0),
                            end=lsp.Position(line=line, character=len(lines[line]) if lines else 0)),
            message="legacy v1 syntax (@end): run 'vyr migrate-syntax' to convert to v2",
            severity=lsp.DiagnosticSeverity.Error, source="vyr"))
        return out
    ids = {}
    for b in _walk(doc["blocks"]):
        a = b["kind"].get("attrs")
        if a and a.get("id") is not None:
            ids.setdefault(a["id"], b["span"])

    def where(block_id, message):
        if block_id is not None and block_id in ids:
            s = ids[block_id]
            return pos.range(s["start"], s["end"])
        m = QUOTED.search(message)
        if m:
            needle = m.group(1)
            i = text.find("@ref[" + needle + "]")
            i = i if i >= 0 else text.lower().find(needle.lower())
            if i >= 0:
                start = len(text[:i].encode("utf-8"))
                return pos.range(start, start + len(needle.encode("utf-8")))
        return lsp.Range(start=lsp.Position(line=0, character=0), end=lsp.Position(line=0, character=0))

    severity = {"Error": lsp.DiagnosticSeverity.Error, "Warning": lsp.DiagnosticSeverity.Warning,
                "Info": lsp.DiagnosticSeverity.Information, "Critical": lsp.DiagnosticSeverity.Error,
                "High": lsp.DiagnosticSeverity.Error, "Medium": lsp.DiagnosticSeverity.Warning,
                "Low": lsp.DiagnosticSeverity.Information}
    for r in json.loads(tolvane.lint(text)):
        if not r["passed"]:
            out.append(lsp.Diagnostic(range=where(r["block_id"], r["message"]), message=r["message"],
                                      severity=severity.get(r["severity"], lsp.DiagnosticSeverity.Warning),
                                      code=r["check"], source="vyr lint"))
    for f in json.loads(tolvane.scan(text)):
        out.append(lsp.Diagnostic(range=where(f["block_id"], f["message"]), message=f["message"],
                                  severity=severity.get(f["severity"], lsp.DiagnosticSeverity.Warning),
                                  code=f["rule"], source="vyr scan"))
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


def build_server():
    server = LanguageServer("vyr", "0.1")

    def publish(uri):
        doc = server.workspace.get_text_document(uri)
        server.text_document_publish_diagnostics(
            lsp.PublishDiagnosticsParams(uri=uri, diagnostics=diagnostics(doc.source), version=doc.version))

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
