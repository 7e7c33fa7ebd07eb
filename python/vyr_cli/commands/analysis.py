"""vyr lint, vyr scan and vyr infer: the analyses over one or more VYR files.

Each takes files, directories (every *.vyr file and SKILL.md below them, in
sorted order, as io.expand_inputs walks them) or - for standard input; a
SKILL.md is analysed as its imported skill. lint and scan turn what the module
finds into the findings JSON and leave output and exit status to
vyr_cli.report (formats, --fail-on, suppressions, baselines, settings). infer
prints one line per inferred block and a summary; --json prints the module's
JSON instead (for several inputs, one object that maps each path to its JSON
value). Exit status: 3 when an input could not be read or parsed (the others
are still analysed), otherwise 1 when lint or scan has a finding at or above
--fail-on, otherwise 0.
"""

import json
import os

import tolvane

from vyr_cli import io, parallel, report, skill_lint, suggest
from vyr_cli.commands import skill_scan



def register(sub):
    p = sub.add_parser("lint", help="run the ten structural checks on VYR documents",
                       description="Run the ten structural checks. Exit status 1 on a finding at or above --fail-on "
                                   "(a check's Error is High, a Warning Medium).")
    _common(p)
    report.add_arguments(p)
    p.set_defaults(run=run_lint)

    p = sub.add_parser("scan", help="scan VYR documents and skills for security risks",
                       description="Scan for the risks of agent skills (OWASP AST10 families). "
                                   "Exit status 1 on a finding at or above --fail-on (High by default).")
    _common(p)
    report.add_arguments(p)
    skill_scan.add_arguments(p)
    p.set_defaults(run=lambda args: skill_scan.run(args, run_scan))

    p = sub.add_parser("infer", help="infer semantic block types from wording",
                       description="Turn prose blocks whose wording is a known cue into semantic blocks. "
                                   "Prints the inferred blocks; --json prints the enriched JSON IR.")
    _common(p)
    p.add_argument("--min-confidence", type=io.confidence, default=0.5, metavar="X",
                   help="ignore proposals below this confidence, from 0 to 1 (default 0.5)")
    p.set_defaults(run=run_infer)


def _common(p):
    io.add_io_args(p, many=True, skills=True)
    p.add_argument("--json", action="store_true", help="print the JSON result instead of one line per finding")
    parallel.add_arguments(p)


# ---------------------------------------------------------------- inputs


def analyse(args, function, *extra, by_kind=False, skip=None, walk=None):
    """Runs `function` over the text of every input, -j at a time; returns
    [(path, result)] for those that worked, in input order, and whether any
    failed. Failures are reported on standard error in input order, and the
    other inputs are still analysed. A SKILL.md goes in as its skill in VYR
    source; with `by_kind`, every input goes in as it is, followed by its
    kind ("vyr" or "skill-md"). `walk` is the inputs' expansion when the
    caller has made it already."""

    def work(entry):
        path, error = entry
        skill_md = io.is_skill_md(path)
        try:
            if error is not None:
                raise io.CommandError(error)
            text = io.read_text(path) if by_kind else io.read_source(path)
        except io.CommandError as e:
            return None, str(e)
        if by_kind:
            extra_args = ("skill-md" if skill_md else "vyr", *extra)
        else:
            extra_args = extra
        try:
            return io.call(function, text, *extra_args, source=None if skill_md else (path, text)), None
        except io.CommandError as e:
            name = io.display_name(path)
            message = str(e)
            return None, message if message.startswith(name + ":") else f"{name}: {message}"

    results = []
    failed = False
    if walk is None:
        walk = io.expand_inputs(args.files)
    entries = [e for e in walk if skip is None or not skip(e[0])]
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


def _keeping_text(function):
    """`function` returning its input text beside its result, for the
    positions and the suppressions of the findings."""
    return lambda text, *extra: (text, function(text, *extra))


def _collected(args, function, convert, by_kind=False, skip=None, walk=None):
    """The findings of `function` over the inputs (those `skip` leaves):
    ([(shown path, text, findings)], {shown path: bytes}, results, failed)."""
    results, failed = analyse(args, _keeping_text(function), by_kind=by_kind, skip=skip, walk=walk)
    entries, sources = [], {}
    for path, (text, result) in results:
        name = io.display_name(path)
        entries.append((name, text, convert(name, text, json.loads(result))))
        sources[name] = text.encode("utf-8", "surrogatepass")
    return entries, sources, results, failed


def _settled(args, settings, function, convert, by_kind=False):
    entries, sources, results, failed = _collected(args, function, convert, by_kind)
    return report.settle(report.document(entries), sources, settings), results, failed


def _lint_findings(name, text, doc):
    """The module's placed lint findings of one document, and the parser's
    hints beside them, as findings of the file shown as `name`."""
    for f in doc["findings"]:
        f["file"] = name
    return doc["findings"] + suggest.hint_findings(name, text, report.rules())


def run_lint(args):
    settings = report.Settings(args)
    walk = io.expand_inputs(args.files)
    entries, sources, results, failed = _collected(args, tolvane.lint_findings, _lint_findings,
                                                   skip=io.is_skill_md, walk=walk)
    doc = report.document(entries)
    # A SKILL.md stands for its folder: the format checks of the whole skill,
    # its files in the walk's order beside the documents.
    walked = [path for path, error in walk if error is None]
    order = {io.display_name(path): n for n, path in enumerate(walked)}
    skill_paths = [path for path in walked if io.is_skill_md(path)]
    skills, skill_failed = skill_lint.lint_skills(skill_paths, sources)
    for path, d in skills:
        for f in d["files"]:
            order.setdefault(f["path"], order[io.display_name(path)])
    doc["files"] += [f for _, d in skills for f in d["files"]]
    doc["files"].sort(key=lambda f: order.get(f["path"], len(order)))
    doc["findings"] += [f for _, d in skills for f in d["findings"]]
    doc = report.settle(doc, sources, settings)
    what = [plural(len(results), "file")] if results or not skills else []
    if skills:
        what.append(plural(len(skills), "skill"))
    head = " and ".join(what) + " linted"
    return report.run_failed(failed or skill_failed, report.emit(doc, settings, head))


# ---------------------------------------------------------------- scan

def run_scan(args, settings=None):
    """The document scan (`vyr scan --rules document`)."""
    settings = settings or report.Settings(args)
    doc, results, failed = _settled(args, settings, tolvane.scan_locations, report.from_document_scan,
                                   by_kind=True)
    head = f"{plural(len(results), 'file')} scanned"
    return report.run_failed(failed, report.emit(doc, settings, head))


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
