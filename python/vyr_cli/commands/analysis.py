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

import tolvane

from vyr_cli import io, parallel, skill_lint, suggest
from vyr_cli.commands import skill_scan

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
    skill_scan.add_arguments(p)
    p.set_defaults(run=lambda args: skill_scan.run(args, run_scan))

    p = sub.add_parser("infer", help="infer semantic block types from wording",
                       description="Turn prose blocks whose wording is a known cue into semantic blocks. "
                                   "Prints the inferred blocks; --json prints the enriched JSON IR.")
    _common(p)
    p.add_argument("--min-confidence", type=float, default=0.5, metavar="X",
                   help="ignore proposals below this confidence (default 0.5)")
    p.set_defaults(run=run_infer)


def _common(p):
    io.add_io_args(p, many=True)
    p.add_argument("--json", action="store_true", help="print the JSON result instead of one line per finding")
    parallel.add_arguments(p)


# ---------------------------------------------------------------- inputs


def analyse(args, function, *extra):
    """Runs `function` over the text of every input, -j at a time; returns
    [(path, result)] for those that worked, in input order, and whether any
    failed. Failures are reported on standard error in input order, and the
    other inputs are still analysed."""

    def work(entry):
        path, error = entry
        try:
            if error is not None:
                raise io.CommandError(error)
            text = io.read_text(path)
        except io.CommandError as e:
            return None, str(e)
        try:
            return io.call(function, text, *extra, source=(path, text)), None
        except io.CommandError as e:
            name = io.display_name(path)
            message = str(e)
            return None, message if message.startswith(name + ":") else f"{name}: {message}"

    results = []
    failed = False
    entries = io.expand_inputs(args.files)
    # Standard input is read once, by the one worker.
    jobs = 1 if any(path == io.STDIN for path, _ in entries) else getattr(args, "jobs", 1)
    sizes = [_size(path) for path, _ in entries]
    with parallel.Progress(sum(sizes), quiet=getattr(args, "quiet", True)) as bar:
        done = parallel.ordered_map(work, entries, jobs=jobs)
        # The results first: zip then runs the worker pool to its end.
        for ((path, _), (result, message)), size in zip(done, sizes):
            bar.advance(size)
            if message is not None:
                io.warn(message)
                failed = True
            else:
                results.append((path, result))
    return results, failed


def _size(path):
    try:
        return os.path.getsize(path) if path != io.STDIN else 0
    except OSError:
        return 0


def _indented(text, prefix):
    """The pretty JSON `text` with every line after the first indented by
    `prefix`, as pieces (a line break never sits inside a JSON string)."""
    for i in range(0, len(text), io.CHUNK):
        yield text[i:i + io.CHUNK].replace("\n", "\n" + prefix)


def emit_json(args, results):
    """One input named as a file: the module's JSON as it is. Otherwise one
    object mapping each input to its JSON, built from the texts themselves
    rather than by reading them back."""
    if len(args.files) == 1 and (args.files[0] == io.STDIN or not os.path.isdir(args.files[0])):
        if results:
            io.write_output(results[0][1], args.output)
        return
    if not results:
        io.write_output("{}", args.output)
        return

    def pieces():
        yield "{"
        for n, (path, result) in enumerate(results):
            yield ("," if n else "") + "\n  " + json.dumps(io.display_name(path), ensure_ascii=False) + ": "
            yield from _indented(result, "  ")
        yield "\n}"

    io.write_output(pieces(), args.output)


def finish(failed, problems):
    if failed:
        return io.EXIT_INPUT
    return io.EXIT_PROBLEMS if problems else io.EXIT_OK


def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


# ---------------------------------------------------------------- lint

def run_lint(args):
    if skill_lint.has_skills(args.files):
        return skill_lint.run(args, document_lint)
    lines, results, errors, failed = document_lint(args)
    if args.json:
        emit_json(args, results)
    else:
        io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, errors)


def document_lint(args):
    """The structural checks of the VYR inputs: (text lines with the summary
    last, [(path, JSON)], number of Errors, whether an input failed). With
    --json the hints go to standard error and there are no lines."""
    found = {}
    results, failed = analyse(args, suggest.collecting_hints(tolvane.lint, found))
    hints = suggest.hint_lines(results, found, io.display_name)
    errors = sum(1 for _, r in results for rec in json.loads(r)
                 if not rec["passed"] and rec["severity"] == "Error")
    if args.json:
        for hint in hints:
            io.warn(hint, "warning")
        return [], results, errors, failed
    lines = []
    warnings = len(hints)
    for path, result in results:
        for rec in json.loads(result):
            if rec["passed"]:
                continue
            warnings += rec["severity"] == "Warning"
            where = f" [{rec['block_id']}]" if rec["block_id"] is not None else ""
            lines.append(f"{io.display_name(path)}: {rec['severity']} {rec['check']}{where}: {rec['message']}")
    lines += hints
    lines.append(f"{plural(len(results), 'file')} linted: {plural(errors, 'error')}, {plural(warnings, 'warning')}")
    return lines, results, errors, failed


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
            lines.append(f"{io.display_name(path)}: {f['severity']} {f['rule']}{where}: {f['message']}{ref}")
    total = sum(counts.values())
    by_severity = ", ".join(f"{counts[s]} {s}" for s in ("Critical", "High", "Medium", "Low"))
    lines.append(f"{plural(len(results), 'file')} scanned: {plural(total, 'finding')} in "
                 f"{plural(flagged, 'file')} ({by_severity})")
    io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, blocking)


# ---------------------------------------------------------------- infer

_SEMANTIC = '"type": "SemanticBlock",'


def inferred_blocks(json_ir):
    """The inferred semantic blocks (their "kind" objects) of a pretty JSON IR
    text, in document order. Only those objects are read back: the whole
    document would take many times its size as Python objects."""
    at = json_ir.find(_SEMANTIC)
    while at >= 0:
        line = json_ir.rfind("\n", 0, at) + 1
        indent = at - line
        # The pretty layout puts `"kind": {` on the line before, two spaces
        # out, and the object's closing brace alone at that indentation.
        opening = json_ir.rfind("{", 0, line)
        closing = json_ir.find("\n" + " " * (indent - 2) + "}", at) + indent
        kind = json.loads(json_ir[opening:closing])
        if "_vyr_inferred" in kind["attrs"]["pairs"]:
            yield kind
        at = json_ir.find(_SEMANTIC, closing)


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
        for kind in inferred_blocks(result):
            pairs = kind["attrs"]["pairs"]
            total += 1
            lines.append(f"{io.display_name(path)}: {kind['block_type']} ({pairs['_vyr_infer_rule']}, "
                         f"{pairs['_vyr_confidence']}): {excerpt(kind['content'])}")
    lines.append(f"{plural(len(results), 'file')}: {plural(total, 'block')} inferred "
                 f"(min confidence {args.min_confidence:g})")
    io.write_output("\n".join(lines) + "\n", args.output)
    return finish(failed, 0)
