"""Output size of each LML variant beside the other formats, in bytes, on
the shipped examples and on the corpora: the SKILL.md files (imported as
skills), the Markdown documents and the web pages (main content only).
Prints the Markdown table that docs/lml.md shows.

    PYTHONPATH=build/dev:python python3 bench/lml_sizes.py [--corpora DIR]
"""

import argparse
import json
import pathlib
import sys

import corpora
import tolvane

ROOT = pathlib.Path(__file__).resolve().parent.parent
FORMATS = ["json", "html", "markdown", "lml", "lml-conservative", "lml-moderate", "lml-compact", "lml-aggressive"]


def find_corpora(arg):
    return corpora.find("skills", arg)


def skill_document(text):
    """A SKILL.md file as JSON IR: its skill block in a document."""
    return json.dumps({"metadata": {}, "blocks": [json.loads(tolvane.import_skill_md(text))]})


def sets(corpora):
    """(name, list of JSON IR texts) for every input set."""
    examples = sorted((ROOT / "examples").glob("*.vyr"))
    for path in examples:
        yield f"examples/{path.name}", [tolvane.parse(path.read_text(encoding="utf-8"))]
    if corpora is None:
        print("corpora not found (set VYR_CORPORA or pass --corpora): examples only", file=sys.stderr)
        return
    skills = sorted((corpora / "skills").glob("*.md"))
    yield f"{len(skills)} SKILL.md files", [skill_document(p.read_text(encoding="utf-8")) for p in skills]
    docs = sorted((corpora / "markdown" / "docs").glob("*.md"))
    yield f"{len(docs)} Markdown documents", [tolvane.import_markdown(p.read_text(encoding="utf-8")) for p in docs]
    pages = sorted((corpora / "html").glob("*/source.html"))
    yield f"{len(pages)} web pages (main content)", [
        tolvane.clean_html(p.read_text(encoding="utf-8", errors="replace")) for p in pages]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpora", help="folder holding skills/, markdown/ and html/")
    args = ap.parse_args()
    corpora = find_corpora(args.corpora)
    print("| input | " + " | ".join(FORMATS) + " |")
    print("|---|" + "---:|" * len(FORMATS))
    for name, irs in sets(corpora):
        sizes = [sum(len(tolvane.render(ir, f).encode("utf-8")) for ir in irs) for f in FORMATS]
        lml = sizes[FORMATS.index("lml")]
        cells = [f"{s:,}" if f == "lml" else f"{s:,} ({s / lml:.2f})" for f, s in zip(FORMATS, sizes)]
        print(f"| {name} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
