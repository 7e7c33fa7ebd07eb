#!/usr/bin/env python3
"""Writes the editor files that name VYR's directives from the one list the
command line keeps (vyr_cli.suggest.DIRECTIVES, which the Pygments lexer
reads too): the directive and closer patterns of the TextMate grammar
(editors/vyr.tmLanguage.json and its copy in editors/vscode/syntaxes/) and
the Vim syntax file (editors/vim/syntax/vyr.vim).

    PYTHONPATH=python python3 editors/generate.py [--check]

With --check, exits 1 when a file is not what it would write."""

import json
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python"))

from vyr_cli.suggest import DIRECTIVES, SKILL_CONTAINERS  # noqa: E402

GRAMMAR = HERE / "vyr.tmLanguage.json"
VSCODE_GRAMMAR = HERE / "vscode" / "syntaxes" / "vyr.tmLanguage.json"
VIM = HERE / "vim" / "syntax" / "vyr.vim"


def grammar_text(text):
    """The grammar with its directive and closer patterns written from the list."""
    names = "|".join(DIRECTIVES)
    containers = "|".join(SKILL_CONTAINERS)
    grammar = json.loads(text)
    repo = grammar["repository"]
    repo["directive"]["begin"] = rf"^\s*(@)({names})(?=[\s:\[]|$)"
    repo["closer"]["match"] = rf"^\s*(@/)({containers}|\S*)\s*$"
    # The file's own layout: one pattern a line, as written by hand before.
    out = text
    for key, field in (("directive", "begin"), ("closer", "match")):
        old = json.loads(text)["repository"][key][field]
        out = out.replace(json.dumps(old)[1:-1], json.dumps(repo[key][field])[1:-1], 1)
    return out


def vim_text():
    names = " ".join(DIRECTIVES)
    containers = "\\|".join(SKILL_CONTAINERS)
    return f"""\" Vim syntax file for VYR, written by editors/generate.py from the
\" directive list of the vyr command (vyr_cli.suggest.DIRECTIVES).
\" Language: VYR
\" Filenames: *.vyr
if exists("b:current_syntax")
  finish
endif

syn match vyrMetadataKey /^#[[:alnum:]_]\\+\\ze\\s*:/ nextgroup=vyrMetadataValue
syn match vyrMetadataValue /:.*$/ contained
syn region vyrFence start=/^\\s*```/ end=/^\\s*```\\s*$/ keepend
syn match vyrDirectiveAt /^\\s*@\\ze\\k/ nextgroup=vyrDirective
syn keyword vyrDirective contained {names}
syn match vyrCloser /^\\s*@\\/\\%({containers}\\)\\s*$/
syn region vyrAttributes matchgroup=vyrBracket start=/\\%(^\\s*@\\k\\+\\)\\@<=\\[/
      \\ end=/\\]/ oneline contains=vyrAttribute
syn match vyrAttribute /[^=,\\]]\\+\\ze=/ contained
syn match vyrReference /@ref\\[[^\\]]*\\]/
syn match vyrFootnote /\\~[^\\~]*\\~/
syn match vyrCode /`[^`]*`/
syn match vyrStrong /\\*\\*[^*]\\+\\*\\*/
syn match vyrEmphasis /\\*[^*]\\+\\*/
syn match vyrQuote /^\\%(>\\s\\?\\)\\+/
syn match vyrListMarker /^\\s*\\%(-\\|\\d\\+\\.\\)\\ze\\%(\\s\\|$\\)/
syn match vyrTableRow /^|.*$/
syn match vyrEscape /\\\\./

hi def link vyrMetadataKey Identifier
hi def link vyrMetadataValue String
hi def link vyrFence String
hi def link vyrDirectiveAt Keyword
hi def link vyrDirective Keyword
hi def link vyrCloser Keyword
hi def link vyrBracket Delimiter
hi def link vyrAttribute Type
hi def link vyrReference Tag
hi def link vyrFootnote Comment
hi def link vyrCode String
hi def link vyrStrong Bold
hi def link vyrEmphasis Italic
hi def link vyrQuote Comment
hi def link vyrListMarker Operator
hi def link vyrTableRow Special
hi def link vyrEscape SpecialChar

let b:current_syntax = "vyr"
"""


def files():
    grammar = grammar_text(GRAMMAR.read_text(encoding="utf-8"))
    return {GRAMMAR: grammar, VSCODE_GRAMMAR: grammar, VIM: vim_text()}


def main(argv):
    stale = []
    for path, text in files().items():
        current = path.read_text(encoding="utf-8") if path.exists() else None
        if current != text:
            stale.append(path)
            if "--check" not in argv:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
    if "--check" in argv and stale:
        sys.exit("out of date: " + ", ".join(str(p) for p in stale))


if __name__ == "__main__":
    main(sys.argv[1:])
