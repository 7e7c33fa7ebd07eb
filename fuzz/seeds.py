#!/usr/bin/env python3
"""Writes the hand-picked seed inputs of every harness into fuzz/corpus/<name>/
as files named seed-*: the examples, small real files from the third-party
corpora (CommonMark examples, SKILL.md files, page fragments), hostile shapes,
and what our own writers make (HTML and Markdown for the importers, JSON IR
for the reader, signatures for the key harness).

Harnesses with options read them from the first byte, so each seed is written
with an option byte in front, the bytes cycling through the options.

    python3 fuzz/seeds.py [CORPORA_DIR]

Needs the tolvane module on PYTHONPATH (e.g. PYTHONPATH=build/dev:python).
Re-running rewrites the seed-* files; grown inputs are left alone. Run
scripts/fuzz-merge afterwards to drop seeds that add no coverage.
"""

import hashlib
import json
import os
import pathlib
import re
import sys

import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
FORMATS = ["html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "json"]

# RFC 8032's first test key.
PRIVATE = "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A="
PUBLIC = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="


def find_corpora(arg):
    for c in [arg, os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora"]:
        if c and pathlib.Path(c, "skills").is_dir():
            return pathlib.Path(c)
    sys.exit("seeds.py: corpora not found: pass the folder holding skills/, html/ and markdown/, "
             "or set VYR_CORPORA to it (default: ../shared/corpora beside the repository)")


class Seeds:
    """Collects the seeds of one harness; write() replaces its seed-* files."""

    def __init__(self, name, options=None):
        self.name = name
        self.options = options  # how many option-byte values cycle, or None
        self.items = {}

    def add(self, label, data):
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogatepass")
        if self.options is not None:
            data = bytes([len(self.items) % self.options]) + data
        label = re.sub(r"[^A-Za-z0-9_.-]+", "-", label)[:60]
        digest = hashlib.sha1(data).hexdigest()[:8]
        self.items[f"seed-{label}-{digest}"] = data

    def write(self):
        folder = CORPUS / self.name
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.glob("seed-*"):
            old.unlink()
        for name, data in self.items.items():
            (folder / name).write_bytes(data)
        print(f"{self.name}: {len(self.items)} seeds, {sum(map(len, self.items.values()))} bytes")


def vyr_sources():
    """Our own VYR texts: the examples and the named seeds kept beside the
    grown source corpus (without their option byte)."""
    out = {p.stem: p.read_text() for p in sorted((ROOT / "examples").glob("*.vyr"))}
    for p in sorted((CORPUS / "source").iterdir()):
        if not re.fullmatch(r"[0-9a-f]{40}", p.name) and not p.name.startswith("seed-"):
            out[p.name] = p.read_bytes()[1:].decode("utf-8", "replace")
    return out


def small_files(folder, pattern, limit_bytes, count):
    files = sorted(p for p in folder.glob(pattern) if p.stat().st_size <= limit_bytes)
    step = max(1, len(files) // count)
    return files[::step][:count]


HOSTILE_HTML = {
    "deep-div": "<div>" * 3000 + "x",
    "deep-list": "<ul><li>" * 500 + "x",
    "deep-table": "<table><tr><td>" * 200 + "x",
    "deep-quote": "<blockquote>" * 300 + "<p>x",
    "deep-inline": "<p>" + "<b><i><a href=#>" * 300 + "x",
    "wide-table": "<table>" + "<tr>" + "<td>c</td>" * 400 + "</tr>" * 3 + "</table>",
    "attrs": "<p " + " ".join(f"a{i}=v" for i in range(500)) + ">x</p>",
    "unclosed": "<html><body><article><h1>T<p>a<pre><code>x<table><tr><td>",
    "script": "<p>a<script>alert(1)</script><img src=x onerror=alert(1)><a href='JaVa\tScRiPt:alert(1)'>l</a>",
    "entities": "<p>&amp;&lt;&#0;&#x110000;&#xD800;&notin;&notit;&Aacute&#;</p>",
    "media": "<figure><img src=a.png alt=x width=9999999999 height=-1><figcaption>c</figcaption></figure>"
             "<video src=v.mp4 poster=p.png></video><audio><source src=a.ogg type=audio/ogg></audio>",
    "own-classes": '<div class="vyr-callout vyr-callout-warning"><p>w</p></div>'
                   '<section class="vyr-skill" data-vyr-name="x"><div class="vyr-step">s</div></section>',
    "nul-bytes": "<p>a\x00b</p>\x00<\x00p>",
    "bad-utf8": b"<p>\xff\xfe\xc3(\xe2\x82</p>",
    "headings": "".join(f"<h{1 + i % 6}>h{i}</h{1 + i % 6}><p>p</p>" for i in range(60)),
    "nav-chrome": "<header><nav><a href=/>home</a></nav></header><main><article><h1>t</h1><p>"
                  + "word " * 200 + "</p></article></main><footer>f</footer><aside>ad</aside>",
}

HOSTILE_MARKDOWN = {
    "deep-quote": ">" * 3000 + " x",
    "deep-list": "".join("  " * i + "- x\n" for i in range(300)),
    "deep-ordered": "".join("   " * i + "1. x\n" for i in range(200)),
    "openers": "*" * 2000 + "_" * 2000 + "[" * 2000 + "`" * 500,
    "unclosed-fence": "```\n" + "x\n" * 50 + "~~~~\n",
    "wide-table": "|" + "a|" * 300 + "\n|" + "-|" * 300 + "\n|" + "b|" * 300 + "\n",
    "table-mismatch": "| a | b |\n|---|:-:|\n| 1 |\n| 1 | 2 | 3 |\n",
    "entities": "&amp; &#0; &#x110000; &#xD800; &notin; &ThisIsNotAnEntity; &#99999999;",
    "html": "<div>\n*x*\n</div>\n\n<script>alert(1)</script>\n[a](javascript:alert(1))",
    "links": "[a]: <b> 'c'\n[a] [a][] [a][a] ![i](src \"t\") <http://x> <m@x.y>",
    "nul-bytes": "a\x00b\n# \x00\n",
    "bad-utf8": b"# \xff\xfe\n\xc3(",
    "setext": "a\n===\nb\n---\n",
    "crlf": "# t\r\n\r\n- a\r\n- b\r\n\r\n```\r\nx\r\n```\r\n",
}


def main():
    corpora = find_corpora(sys.argv[1] if len(sys.argv) > 1 else None)
    sources = vyr_sources()

    # VYR source: the examples under each of the 16 operations.
    source = Seeds("source")
    for stem, text in sources.items():
        if stem in ("deploy-skill", "field-notes"):
            for op in range(16):
                source.items[f"seed-{stem}-op{op}"] = bytes([0x60 | op]) + text.encode()
    source.write()

    # JSON IR: what the parser makes of our sources; the grown inputs of the
    # reader's own corpus are kept by fuzz-merge.
    json_ir = Seeds("json_ir", 9)
    for stem, text in sources.items():
        try:
            json_ir.add(stem, tolvane.parse(text))
            json_ir.add(stem + "-infer", tolvane.infer(text, 0.0))
        except ValueError:
            pass
    json_ir.add("nan-duration", tolvane.parse("@video[src=a.mp4, duration=nan]"))
    json_ir.add("deep", '{"metadata":{},"blocks":' + "[" * 130 + "]" * 130 + "}")
    json_ir.write()

    # Migration: the v1 forms the rewrite looks at.
    migrate = Seeds("migrate")
    migrate.add("leaves", "@skill[name=a]: T\n" + "".join(f"@{n}\nx\n@end\n" for n in [
        "step", "tool", "verify", "export", "example", "binding", "precondition", "input_schema",
        "output_contract", "decision", "fallback", "red_flag", "template", "generate"]) + "@end\n")
    migrate.add("containers", "@skill\n@scenario\n@artifact_skill\n@step\n@end\n\t@end\r\n\u3000@end\u00a0\n@end")
    migrate.add("surplus", "@end\n@callout\n@end\n@end\n@/skill\n@ skill\n@end")
    migrate.add("crlf-last-leaf", "@skill\r\n@step\r\nx\r\n@end")
    for stem, text in sources.items():
        migrate.add(stem, text)
    migrate.write()

    # Keys: private key, signature, public key and skill source, split at NUL.
    keys = Seeds("keys")
    skills = {stem: text for stem, text in sources.items() if "@skill" in text}
    skills["crlf"] = "@skill[name=a]\r\n@step\r\n\u00e9 x\r\n@/skill\r\n"
    for stem, text in skills.items():
        try:
            sig = tolvane.sign_skill(text, PRIVATE)
        except ValueError:
            continue
        keys.add(stem, "\0".join([PRIVATE, sig, PUBLIC, text]))
        keys.add(stem + "-swapped", "\0".join([PRIVATE, PUBLIC, sig, text]))
    keys.add("no-skill", "\0".join([PRIVATE, "", PUBLIC, "just text"]))
    keys.add("legacy", "\0".join([PRIVATE, "", PUBLIC, "@skill\n@end\n"]))
    keys.write()

    # Bundles: an ignore text, then path and bytes pairs, split at NUL.
    bundle = Seeds("bundle", 4)

    def folder(ignore, entries):
        return b"\0".join([ignore] + [part for pair in entries for part in pair])

    for p in small_files(corpora / "skills", "*.md", 3000, 12):
        skill = p.read_bytes()
        bundle.add(p.stem, folder(b"*.log\n", [
            (b"SKILL.md", skill), (b"scripts/run.sh", b"#!/bin/sh\nexec python3 main.py\n"),
            (b"references/notes.md", skill[: len(skill) // 3]), (b"latest", b"scripts/run.sh"),
            (b"debug.log", b"noise\n"), (b".git/HEAD", b"ref\n"), (b"SKILL.sig", b"old")]))
    bundle.add("nfc", folder(b"", [(b"SKILL.md", b"# A\n\nx\n"), ("cafe\u0301.md".encode(), b"x")]))
    bundle.add("outside-link", folder(b"", [(b"SKILL.md", b"# A\n"), (b"x", b""), (b"up", b"../x")]))
    bundle.add("bad-paths", folder(b"/build\n", [(b"SKILL.md", b"# A\n"), (b"a//b", b"x"), (b"../c", b"")]))
    bundle.add("no-skill", folder(b"", [(b"README.md", b"x")]))
    bundle.add("hostile-ignore", folder(b"*a*a*a*a*a*b\n?\n/x/y/\n", [(b"SKILL.md", b"# A\n"), (b"a" * 200, b"x")]))
    bundle.write()

    # SKILL.md: small real files, our own exports and edge shapes.
    skill_md = Seeds("import_skill_md", 9)
    for p in small_files(corpora / "skills", "*.md", 6000, 60):
        skill_md.add(p.stem, p.read_bytes())
    for p in sorted(corpora.glob("skills/*geomaster*")):
        skill_md.add("crlf-" + p.stem, p.read_bytes()[:6000])
    for stem, text in skills.items():
        skill_md.add(stem + "-export", tolvane.export_skill_md(text))
    skill_md.add("no-front-matter", "# T\n## Steps\n1. a\n## Tests\nx\n")
    skill_md.add("open-front-matter", "---\nname: a\n# T\n")
    skill_md.write()

    lint_skill_seeds(corpora)

    # Markdown: every CommonMark example, sections of real documents, our own
    # Markdown output, hostile shapes.
    markdown = Seeds("import_markdown", 9)
    for ex in json.loads((corpora / "markdown" / "commonmark-spec" / "spec-0.31.2.json").read_text()):
        markdown.add(f"cm{ex['example']}", ex["markdown"])
    for p in sorted((corpora / "markdown" / "docs").glob("*.md")):
        parts = re.split(r"(?m)^(?=#{1,3} )", p.read_text())
        for i, part in enumerate(parts[1:40:4]):
            markdown.add(f"{p.stem[:30]}-{i}", part[:4000])
    for stem, text in sources.items():
        markdown.add(stem + "-md", tolvane.compile(text, "markdown"))
    for label, text in HOSTILE_MARKDOWN.items():
        markdown.add(label, text)
    markdown.write()

    # HTML: fragments of real pages around their main content, our own HTML
    # output (the round-trip classes), hostile shapes.
    html = Seeds("import_html", 36)
    pages = sorted(corpora.glob("html/*/source.html"))
    for p in pages[::3]:
        page = p.read_bytes()
        head = re.search(rb"(?is)<head.*?</head>", page[:20000])
        start = max(0, max(page.find(b"<article"), page.find(b"<main"), page.find(b"<p>"), 0) - 2000)
        frag = page[start:start + 6000]
        html.add(p.parent.name, b"<!DOCTYPE html><html>" + (head.group(0)[:3000] if head else b"") + b"<body>" + frag)
    for p in small_files(corpora / "html", "*/source.html", 12000, 10):
        html.add("page-" + p.parent.name, p.read_bytes())
    for stem, text in sources.items():
        html.add(stem + "-html", tolvane.compile(text, "html"))
    for label, text in HOSTILE_HTML.items():
        html.add(label, text)
    html.write()

    # Extraction: the same pages and fragments, every option byte in turn.
    extract = Seeds("extract", 256)
    for name, data in html.items.items():
        extract.add(name[len("seed-"):].rsplit("-", 1)[0], data[1:])
    extract.write()


# Front matter forms the skill format checks read, and the shapes that strain
# their reader: every option byte in turn over small real skills and these.
HOSTILE_FRONT_MATTER = {
    "block-scalars": "---\nname: a\ndescription: >-\n  one\n\n  two\nlicense: |+\n  x\n\n---\n",
    "quotes": "---\nname: 'it''s'\ndescription: \"a\\u00e9\\x41\\\n  b\"\nx: \"open\n---\n",
    "flow": "---\nmetadata: {a: [1, {b: c}], 'k': \"v, w\"}\nallowed-tools: [Read,\n  Write]\n---\n",
    "nesting": "---\n" + "".join(" " * i + "a:\n" for i in range(40)) + "---\n",
    "lists": "---\nallowed-tools:\n- Read\n- Bash(git:*)\nmetadata:\n  - x\n---\n",
    "errors": "---\n\tname: a\nname: a\n  deeper: x\ndescription: Use when: x\njust words\n- item\n---\n",
    "links": "---\nname: a\ndescription: d\n---\n[x](references/a.md) ![i](assets/i.png)\n[r]: scripts/r.sh\n"
             "`[c](x.md)` scripts/run.sh {baseDir}/scripts/b.py ./references/ ``` x\n```\n[y](scripts/z.sh)\n```\n",
    "unclosed": "---\nname: a\n",
    "bom-crlf": "\ufeff---\r\nname: a\r\ndescription: d\r\n---\r\nscripts/a.sh\r\n",
}


def lint_skill_seeds(corpora):
    lint = Seeds("lint_skill", 32)
    for p in small_files(corpora / "skills", "*.md", 4000, 40):
        lint.add(p.stem, p.read_bytes())
    for label, text in HOSTILE_FRONT_MATTER.items():
        lint.add(label, text)
    lint.write()


if __name__ == "__main__":
    main()
