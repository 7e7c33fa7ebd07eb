"""A Pygments lexer for VYR, registered through the `pygments.lexers` entry
point so that `pygmentize -l vyr`, Sphinx, MkDocs and Jupyter highlight VYR.

It follows the parser's line grammar: metadata lines, directive lines (name,
attribute list, title), closers, fences, quotes, list markers and table rows,
and inside running text the inline markers. Every character gets a token;
nothing is an error, since the parser itself rejects no text."""

from pygments.lexer import RegexLexer, bygroups, include
from pygments.token import Comment, Keyword, Name, Number, Operator, Punctuation, String, Text

from vyr_cli.suggest import DIRECTIVES

# A line that names a directive the parser knows; any other "@name" line is
# running text to the parser, and is highlighted as such. The same list
# writes the TextMate grammar and the Vim syntax (editors/generate.py).
_DIRECTIVE = r"^(\s*)(@)(" + "|".join(DIRECTIVES) + r")(?=[\s:\[]|$)"

__all__ = ["VyrLexer"]


class VyrLexer(RegexLexer):
    name = "VYR"
    aliases = ["vyr"]
    filenames = ["*.vyr"]
    mimetypes = ["text/x-vyr"]

    tokens = {
        "root": [
            (r"^(```)([^\n]*)(\n)", bygroups(String.Delimiter, Name.Label, Text), "fence"),
            (r"^(#)([\w]+)(:)([^\n]*)(\n?)", bygroups(Comment.Preproc, Name.Variable, Punctuation, String, Text)),
            (r"^(\s*)(@/)([^\s]*)([^\n]*\n?)", bygroups(Text, Keyword, Keyword, Text)),
            (r"^(\s*)(@ref\[)", bygroups(Text, Keyword), "ref"),
            (_DIRECTIVE, bygroups(Text, Keyword, Keyword), "directive"),
            (r"^-{3,}[ \t]*\n", Operator),
            (r"^(?:> ?)+", Punctuation),
            (r"^(\s*)(- |-$|\d+\. )", bygroups(Text, Operator)),
            (r"^\|[^\n]*\n?", String.Other),
            include("inline"),
        ],
        "directive": [
            (r"\[", Punctuation, "attrs"),
            (r":?[^\n]*", Name.Function, "#pop"),
        ],
        "attrs": [
            (r"\]", Punctuation, "#pop"),
            (r"([^=,\]\n]+)(=)", bygroups(Name.Attribute, Operator)),
            (r",", Punctuation),
            (r"[^,\]\n]+", String),
            (r"\n", Text, "#pop:2"),
        ],
        "ref": [
            (r"[^\]\n]*\]", Name.Label, "#pop"),
            (r"[^\n]*", Text, "#pop"),
        ],
        "fence": [
            (r"^\s*```+[ \t]*(\n|$)", String.Delimiter, "#pop"),
            (r"[^\n]*\n", String),
            (r"[^\n]+", String),
        ],
        "inline": [
            (r"\\.", String.Escape),
            (r"`[^`\n]*`", String.Backtick),
            (r"\*\*[^*\n]+\*\*", Keyword.Strong if hasattr(Keyword, "Strong") else Name.Builtin),
            (r"\*[^*\n]+\*", Name.Builtin),
            (r"~[^~\n]*~", Comment),
            (r"(!\[)([^\]\n]*)(\]\()([^)\n]*)(\))", bygroups(Punctuation, String, Punctuation, Name.Tag, Punctuation)),
            (r"(\[)([^\]\n]*)(\]\()([^)\n]*)(\))", bygroups(Punctuation, Text, Punctuation, Name.Tag, Punctuation)),
            (r"(@ref\[)([^\]\n]*)(\])", bygroups(Keyword, Name.Label, Keyword)),
            (r"[^\\`*~!\[@\n]+", Text),
            (r"\d+", Number),
            (r"[\\`*~!\[@]", Text),
            (r"\n", Text),
        ],
    }
