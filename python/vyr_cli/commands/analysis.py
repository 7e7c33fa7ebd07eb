"""vyr lint, vyr scan and vyr infer: the analyses over one or more VYR files.

Each takes files, directories (every *.vyr file below them, in sorted order)
or - for standard input. By default they print one line per finding and a
summary; --json prints the module's JSON instead (for several inputs, one
object that maps each path to its JSON value). Exit status: 3 when an input
could not be read or parsed (the others are still analysed), otherwise 1 when
lint has an Error record or the scan a High or Critical finding, otherwise 0.
"""

import json
import os
import sys

import tolvane

from vyr_cli import io
from vyr_cli import suggest

SEVERITY_RANK = {"Critical": 0, "High": 1, "Medium": 2, "Low": 3, "Info": 4}
BLOCKING = {"Critical", "High"}


def register(sub):
    p = sub.add_parser("lint", help="run the ten structural checks on VYR documents",
                       description="Run the ten structural checks. Exit status 1 when a check reports an Error.")
    _common(p)
    p.set_defaults(run=run_lint)

    p = sub.add_parser("scan", help="scan VYR documents and skills for security risks",
                       description="Scan for the risks of agent skills (OWASP AST10 families). "
                                   "Exit status 1 on a High or Critical finding.")
    _common(p)
    p.set_defaults(run=run_scan)

    p = sub.add_parser("infer", help="infer semantic block types from wording",
                       description="Turn prose blocks whose wording is a known cue into semantic blocks. "
                                   "Prints the inferred blocks; --json prints the enriched JSON IR.")
    _common(p)
    p.add_argument("--min-confidence", type=float, default=0.5, metavar="X",
                   help="ignore proposals below this confidence (default 0.5)")
    p.set_defaults(run=run_infer)


def _common(p):
    p.add_argument("files", nargs="+", metavar="FILE",
                   help="VYR file, directory (every *.vyr below it) or - for standard input")
    p.add_argument("--json", action="store_true", help="print the JSON result instead of one line per finding")
    p.add_argument("-o", "--output", metavar="OUT", help="write to OUT (atomically) instead of standard output")


# ---------------------------------------------------------------- inputs

def expand(paths):
    """(path, error) pairs: every file named, and every *.vyr file below each
    directory named, sorted by path components; error is a message for a
    directory without any."""
    out = []
    for path in paths:
        if path != "-" and os.path.isdir(path):
            found = []
            for root, _, files in os.walk(path):
                found += [os.path.join(root, f) for f in sorted(files) if f.endswith(".vyr")]
            if found:
                found.sort(key=lambda f: f.split(os.sep))
                out += [(f, None) for f in found]
            else:
                out.append((path, f"no *.vyr files under {path}"))
        else:
            out.append((path, None))
    return out


def analyse(args, function, *extra):
    """Runs `function` over the text of every input; returns [(path, result)]
    for those that worked and whether any failed. Failures are reported on
    standard error as they happen, and the other inputs are still analysed."""
    results = []
    failed = False
    for path, error in expand(args.files):
        try:
            if error is not None:
                raise io.CommandError(error)
            text = io.read_text(path)
        except io.CommandError as e:
            print(f"vyr: error: {e}", file=sys.stderr)
            failed = True
            continue
        try:
            results.append((path, io.call(function, text, *extra)))
        except io.CommandError as e:
            print(f"vyr: error: {display(path)}: {e}", file=sys.stderr)
            failed = True
    return results, failed


def display(path):
    return "<stdin>" if path == "-" else path


def emit_json(args, results):
    if len(args.files) == 1 and (args.files[0] == "-" or not os.path.isdir(args.files[0])):
        text = results[0][1] if results else ""
    else:
        merged = {display(path): json.loads(result) for path, result in results}
        text = json.dumps(merged, indent=2, ensure_ascii=False)
    if text:
        io.write_output(text, args.output)


def finish(failed, problems):
    if failed:
        return io.EXIT_INPUT
    return io.EXIT_PROBLEMS if problems else io.EXIT_OK


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


# ---------------------------------------------------------------- lint

def run_lint(args):
    found = []
    results, failed = analyse(args, suggest.collecting_hints(tolvane.lint, found))
    hints = suggest.hint_lines(results, found, display)
    errors = sum(1 for _, r in results for rec in json.loads(r)
                 if not rec["passed"] and rec["severity"] == "Error")
    if args.json:
        for hint in hints:
            print(f"vyr: warning: {hint}", file=sys.stderr)
        emit_json(args, results)
        return finish(failed, errors)
    lines = []
    warnings = len(hints)
    for path, result in results:
        for rec in json.loads(result):
            if rec["passed"]:
                continue
            warnings += rec["severity"] == "Warning"
            where = f" [{rec['block_id']}]" if rec["block_id"] is not None else ""
            lines.append(f"{display(path)}: {rec['severity']} {rec['check']}{where}: {rec['message']}")
    lines += hints
    lines.append(f"{plural(len(results), 'file')} linted: {plural(errors, 'error')}, {plural(warnings, 'warning')}")
    io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, errors)


# ---------------------------------------------------------------- scan

def run_scan(args):
    results, failed = analyse(args, tolvane.scan)
    parsed = [(path, json.loads(r)) for path, r in results]
    blocking = sum(1 for _, fs in parsed for f in fs if f["severity"] in BLOCKING)
    if args.json:
        emit_json(args, results)
        return finish(failed, blocking)
    lines = []
    counts = dict.fromkeys(SEVERITY_RANK, 0)
    flagged = 0
    for path, fs in parsed:
        flagged += bool(fs)
        for f in fs:
            counts[f["severity"]] += 1
            where = f" [{f['block_id']}]" if f["block_id"] is not None else ""
            ref = f" ({f['owasp_ref']})" if f["owasp_ref"] else ""
            lines.append(f"{display(path)}: {f['severity']} {f['rule']}{where}: {f['message']}{ref}")
    total = sum(counts.values())
    by_severity = ", ".join(f"{counts[s]} {s}" for s in ("Critical", "High", "Medium", "Low"))
    lines.append(f"{plural(len(results), 'file')} scanned: {plural(total, 'finding')} in "
                 f"{plural(flagged, 'file')} ({by_severity})")
    io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, blocking)


# ---------------------------------------------------------------- infer

def inferred_blocks(blocks):
    """The inferred semantic blocks of a JSON IR block list, in walk order."""
    for block in blocks:
        kind = block["kind"]
        if kind["type"] == "SemanticBlock" and "_vyr_inferred" in kind["attrs"]["pairs"]:
            yield kind
        for key in ("children", "content"):
            nested = kind.get(key)
            if nested and isinstance(nested[0], dict) and "kind" in nested[0]:
                yield from inferred_blocks(nested)
        for item in kind.get("items", ()):
            yield from inferred_blocks(item["children"])


def excerpt(run, limit=60):
    text = []
    for node in run:
        if node["type"] == "Text":
            text.append(node["text"])
        elif node["type"] == "InlineCode":
            text.append(node["code"])
        elif node["type"] in ("Emphasis", "Strong"):
            text.append(excerpt(node["content"], limit))
        elif node["type"] == "Link":
            text.append(excerpt(node["text"], limit))
        elif node["type"] in ("SoftBreak", "HardBreak"):
            text.append(" ")
    words = " ".join("".join(text).split())
    return words if len(words) <= limit else words[: limit - 1] + "\u2026"


def run_infer(args):
    results, failed = analyse(args, tolvane.infer, args.min_confidence)
    if args.json:
        emit_json(args, results)
        return finish(failed, 0)
    lines = []
    total = 0
    for path, result in results:
        for kind in inferred_blocks(json.loads(result)["blocks"]):
            pairs = kind["attrs"]["pairs"]
            total += 1
            lines.append(f"{display(path)}: {kind['block_type']} ({pairs['_vyr_infer_rule']}, "
                         f"{pairs['_vyr_confidence']}): {excerpt(kind['content'])}")
    lines.append(f"{plural(len(results), 'file')}: {plural(total, 'block')} inferred "
                 f"(min confidence {args.min_confidence:g})")
    io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, 0)
