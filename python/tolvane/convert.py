"""One record in, one record out: the conversion behind `vyr batch` and
`tolvane.dask`, kept in one place so that a run on one machine and a run on
a cluster give the same records.

    from tolvane.convert import convert_record
    convert_record({"id": "a", "html": "<p>hi"}, "import-html", "markdown")
    # {"id": "a", "url": None, "format": "markdown", "output": "hi\\n", "error": None}

Operations (OPS): extract (when the module has it), import-html, clean-html,
import-markdown, import-skill-md, compile, scan, lint, infer. An operation
that yields a document (the imports, compile, infer) renders it in any
output format; scan and lint yield their JSON findings, so their format is
"json". scan applies the skill rules, as `vyr scan` does, to the record as a
skill of one file (named after the record's id, SKILL.md by default);
rules="document" gives the document scan instead. A failure of one record (bad input, wrong field) is that record's
`error`; nothing is raised for it.
"""

import tolvane

FORMATS = ("html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "vyr",
           "json")


def _render(ir, fmt):
    return ir if fmt == "json" else tolvane.render(ir, fmt)


# The imports reach any other format in one step, reader to writer.
def _import_html(text, fmt, strip_chrome=False, **_):
    return tolvane.import_html(text, strip_chrome) if fmt == "json" else tolvane.import_to(text, "html", fmt,
                                                                                             strip_chrome)


def _clean_html(text, fmt, **_):
    return tolvane.clean_html(text) if fmt == "json" else tolvane.import_to(text, "html", fmt, True)


def _import_markdown(text, fmt, **_):
    return tolvane.import_markdown(text) if fmt == "json" else tolvane.import_to(text, "markdown", fmt)


def _import_skill_md(text, fmt, **_):
    return tolvane.import_skill_md(text) if fmt == "json" else tolvane.import_to(text, "skill-md", fmt)


def _compile(text, fmt, **_):
    return tolvane.compile(text, fmt)


def _infer(text, fmt, min_confidence=0.5, **_):
    return _render(tolvane.infer(text, min_confidence), fmt)


# What a record's text is scanned as, by its name: what `vyr scan FILE` does
# with a file of that name.
_SKILL_NAME_ENDINGS = (".md", ".vyr", ".json", ".sh", ".py", ".js", ".ts", ".ps1", ".txt", ".toml", ".yaml", ".yml")


def _skill_file_name(name):
    base = str(name or "").replace("\\", "/").rsplit("/", 1)[-1]
    return base if base.lower().endswith(_SKILL_NAME_ENDINGS) else "SKILL.md"


def _scan(text, fmt, rules="all", name=None, **_):
    """The skill rules over the record as a skill of one file (a SKILL.md
    unless its name says otherwise), as `vyr scan` gives them; with
    rules="document", the document scan of a VYR source."""
    if rules == "document":
        return tolvane.scan(text)
    return tolvane.scan_skill({_skill_file_name(name): text})


def _lint(text, fmt, **_):
    return tolvane.lint(text)


def _extract(text, fmt, **_):
    return _render(tolvane.extract(text), fmt)


# name -> (function, input kind, formats it accepts). The input kind picks
# the files of a folder and the default field of a JSON Lines record.
OPS = {
    "import-html": (_import_html, "html", FORMATS),
    "clean-html": (_clean_html, "html", FORMATS),
    "import-markdown": (_import_markdown, "markdown", FORMATS),
    "import-skill-md": (_import_skill_md, "markdown", FORMATS),
    "compile": (_compile, "vyr", FORMATS),
    "infer": (_infer, "vyr", FORMATS),
    "scan": (_scan, "skill", ("json",)),
    "lint": (_lint, "vyr", ("json",)),
}
if hasattr(tolvane, "extract"):
    OPS["extract"] = (_extract, "html", FORMATS)


def check(op, fmt):
    """Raises ValueError when the operation is unknown or cannot give the
    format; a run checks this once, before its first record."""
    if op not in OPS:
        raise ValueError(f"unknown operation {op!r}; one of: {', '.join(sorted(OPS))}")
    formats = OPS[op][2]
    if fmt not in formats:
        raise ValueError(f"{op} gives format {' or '.join(formats)}, not {fmt!r}")


def convert(text, op, fmt="json", **options):
    """The output text of `op` on `text` in format `fmt`; raises what the
    module raises (ValueError for bad input)."""
    check(op, fmt)
    return OPS[op][0](text, fmt, **options)


def text_of(record, field=None, kind="html"):
    """The input text of a record: record[field], or else its "html" or
    "text" field, preferring the one the operation's kind suggests."""
    if isinstance(record, str):
        return record
    if field is not None:
        names = (field,)
    else:
        names = ("html", "text") if kind == "html" else ("text", "html")
    for name in names:
        value = record.get(name)
        if isinstance(value, str):
            return value
    raise ValueError(f"record has no text field {' or '.join(repr(n) for n in names)}")


def convert_record(record, op, fmt="json", field=None, **options):
    """{"id", "url", "format", "output", "error"} for one input record: a
    dict with an "id", maybe a "url", and the text in `field` (default
    "html" or "text"), or a plain str. A failure becomes the error."""
    check(op, fmt)
    if isinstance(record, dict):
        rid, url = record.get("id"), record.get("url")
    else:
        rid, url = None, None
    out = {"id": rid, "url": url, "format": fmt, "output": None, "error": None}
    try:
        if isinstance(record, dict) and record.get("error"):
            raise ValueError(record["error"])
        if op == "scan":
            options = dict(options, name=rid)
        out["output"] = OPS[op][0](text_of(record, field, OPS[op][1]), fmt, **options)
    except (ValueError, TypeError, MemoryError) as e:
        out["error"] = f"{type(e).__name__}: {e}" if not isinstance(e, ValueError) else str(e)
    return out
