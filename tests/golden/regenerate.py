"""Renders the canonical document of the writer tests (writers/canonical.ir.json:
every block kind, inline kind, semantic, callout and skill type) in every
output format and writes the golden files writers/canonical.<format> beside
it. Review the diff before committing.

    PYTHONPATH=build/dev:python python3 tests/golden/regenerate.py          # rewrite
    PYTHONPATH=build/dev:python python3 tests/golden/regenerate.py --check  # report only
"""

import pathlib
import sys

import tolvane

HERE = pathlib.Path(__file__).resolve().parent / "writers"
SOURCE = HERE / "canonical.ir.json"
# "md" is the same writer as "markdown"; "json" must give back the source.
FORMATS = ["html", "markdown", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact"]


def render_all():
    source = SOURCE.read_text(encoding="utf-8")
    return {"canonical." + fmt: tolvane.render(source, fmt) for fmt in FORMATS}


def main(argv):
    check = "--check" in argv
    source = SOURCE.read_text(encoding="utf-8")
    stale = []
    if tolvane.render(source, "json") != source:
        print("canonical.ir.json is not in the written JSON IR layout; rewrite it with render(..., 'json')")
        stale.append(SOURCE.name)
    for name, text in render_all().items():
        path = HERE / name
        old = path.read_text(encoding="utf-8") if path.exists() else None
        if old == text:
            continue
        stale.append(name)
        if not check:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
        print(("differs: " if check else "written: ") + name)
    return 1 if check and stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
