"""What `vyr scan` and `vyr lint` do with their findings once the analysis
has run: project settings, inline suppressions, baselines, changed files,
the output formats (text, json, sarif, github) and the exit status.

Every analysis hands over one findings document of version 1 (see
docs/findings-format.md) and the bytes of each file it read, keyed by the
path shown to the user. Findings are never dropped for being suppressed:
json and sarif keep them with their justification, so a reviewer sees what a
skill's author chose to silence.
"""

import fnmatch
import hashlib
import json
import os
import re
import subprocess
import urllib.parse

import tolvane

from vyr_cli import io, policy

SEVERITIES = tolvane.SEVERITIES
RANK = {s: n for n, s in enumerate(SEVERITIES)}
# fail-on level -> the worst rank that still passes
FAIL_RANK = {"critical": 0, "high": 1, "medium": 2, "low": 3, "never": -1}
FORMATS = ("text", "json", "sarif", "github")
BASELINE_VERSION = 1
NO_REASON = "VYR900"


# ---------------------------------------------------------------- arguments

def add_arguments(p):
    p.add_argument("--format", choices=FORMATS, default=None,
                   help="text (default), json (the findings JSON), sarif (SARIF 2.1.0) or github "
                        "(workflow annotations); --json is --format json")
    p.add_argument("--fail-on", choices=policy.FAIL_ON, default=None, metavar="LEVEL",
                   help="exit 1 when a finding not suppressed is this severe or worse: "
                        "low, medium, high (default), critical or never")
    p.add_argument("--baseline", metavar="FILE",
                   help="report the findings recorded in FILE (by rule, file and fingerprint) as suppressed")
    p.add_argument("--write-baseline", metavar="FILE",
                   help="record every finding not suppressed in the source into FILE, then report them "
                        "as suppressed")
    p.add_argument("--config", metavar="FILE",
                   help="read settings from FILE (a .vyr.toml, or a pyproject.toml with [tool.vyr]) "
                        "instead of searching from the working folder upward")
    p.add_argument("--no-config", action="store_true", help="use no settings file")
    p.add_argument("--changed-since", metavar="REF",
                   help="report only files changed since the git revision REF (and untracked files)")
    p.add_argument("--show-suppressed", action="store_true",
                   help="text: also list suppressed findings, with their justification")
    p.add_argument("--no-inline-suppressions", action="store_true",
                   help="ignore vyr-ignore comments in the sources (for reviewing code from others)")


def output_format(args):
    fmt = getattr(args, "format", None)
    if getattr(args, "json", False):
        if fmt not in (None, "json"):
            raise io.CommandError(f"--json and --format {fmt} exclude each other", io.EXIT_USAGE)
        return "json"
    return fmt or "text"


class Settings:
    """The options of one run, checked before any input is read."""

    def __init__(self, args):
        self.format = output_format(args)
        self.policy = policy.from_args(args)
        self.fail_on = args.fail_on or self.policy.fail_on or policy.DEFAULT_FAIL_ON
        self.baseline = load_baseline(args.baseline) if args.baseline else None
        self.write_baseline = args.write_baseline
        self.changed = changed_files(args.changed_since) if args.changed_since else None
        self.show_suppressed = args.show_suppressed
        self.inline = not args.no_inline_suppressions
        self.output = args.output


# ---------------------------------------------------------------- paths

def relative(path):
    """A path as reports and baselines store it: relative to the working
    folder, `/` between components."""
    if path == io.STDIN_NAME:
        return path
    rel = os.path.relpath(os.path.abspath(path))
    return rel.replace(os.sep, "/")


def artifact_uri(path):
    rel = relative(path)
    if rel == io.STDIN_NAME:
        return "stdin"
    if rel.startswith("../") or rel == "..":
        return "file://" + urllib.parse.quote(os.path.abspath(path).replace(os.sep, "/"))
    return urllib.parse.quote(rel, safe="/")


# ---------------------------------------------------------------- changed files

def _git(argv, what):
    try:
        proc = subprocess.run(["git", *argv], capture_output=True, text=True, encoding="utf-8",
                              errors="surrogateescape")
    except OSError as e:
        raise io.CommandError(f"--changed-since needs git: {e.strerror or e}", io.EXIT_USAGE) from None
    if proc.returncode != 0:
        detail = proc.stderr.strip().splitlines()
        raise io.CommandError(f"{what}: {detail[-1] if detail else 'git failed'}", io.EXIT_USAGE)
    return proc.stdout


def changed_files(ref):
    """The real paths of the files changed between `ref` and the working
    tree, and of the untracked files that are not ignored."""
    if ref.startswith("-"):
        raise io.CommandError(f"--changed-since: {ref!r} is not a revision", io.EXIT_USAGE)
    top = _git(["rev-parse", "--show-toplevel"], "--changed-since works inside a git repository").strip()
    _git(["rev-parse", "--verify", "--quiet", ref + "^{commit}"], f"--changed-since: unknown revision {ref!r}")
    names = _git(["-C", top, "diff", "--name-only", "-z", "--no-renames", "--diff-filter=d", ref, "--"],
                 f"--changed-since {ref}")
    names += _git(["-C", top, "ls-files", "-z", "--others", "--exclude-standard"], "--changed-since")
    return {os.path.realpath(os.path.join(top, n)) for n in names.split("\0") if n}


def _is_changed(path, changed):
    return path == io.STDIN_NAME or os.path.realpath(path) in changed


# ---------------------------------------------------------------- suppressions

_MARKER = re.compile(r"(<!--|#|//|/\*|--|;|%%)[ \t]*vyr-ignore\b(.*)$")
_RULES = re.compile(r"[ \t]+([A-Za-z][A-Za-z0-9_*-]*(?:[ \t]*,[ \t]*[A-Za-z][A-Za-z0-9_*-]*)*)[ \t]*(?::(.*))?$")


class Suppression:
    def __init__(self, line, column, rules, reason, snippet):
        self.line, self.column, self.rules, self.reason, self.snippet = line, column, rules, reason, snippet
        self.targets = {line}


def suppressions_in(data):
    """The vyr-ignore comments of one file's bytes, each with the lines it
    covers: its own line, and for a comment alone on its line, the next line
    that is not itself such a comment."""
    if b"vyr-ignore" not in data:
        return []
    lines = data.decode("utf-8", errors="replace").split("\n")
    found, alone = [], {}
    for n, line in enumerate(lines, 1):
        if "vyr-ignore" not in line:
            continue
        m = _MARKER.search(line)
        if not m:
            continue
        rest = m.group(2)
        for end in ("-->", "*/"):
            at = rest.find(end)
            if at >= 0:
                rest = rest[:at]
        rm = _RULES.match(rest)
        rules = [r.strip() for r in rm.group(1).split(",")] if rm else []
        reason = (rm.group(2) or "").strip() if rm else ""
        s = Suppression(n, m.start() + 1, rules, reason, line.strip()[:160])
        found.append(s)
        if not line[:m.start()].strip():
            alone[n] = s
    for s in found:
        if s.line in alone:
            j = s.line + 1
            while j in alone:
                j += 1
            s.targets.add(j)
    return found


def _no_reason_finding(path, s):
    if s.rules:
        message = f"vyr-ignore {', '.join(s.rules)} gives no reason; write 'vyr-ignore RULE: why' (not applied)"
    else:
        message = "vyr-ignore names no rule; write 'vyr-ignore RULE: why' (not applied)"
    rule = rules()[NO_REASON]
    return {
        "rule_id": NO_REASON, "severity": rule["severity"], "category": rule["category"], "message": message,
        "file": path, "line": s.line, "column": s.column, "end_line": s.line,
        "end_column": s.column + len("vyr-ignore"), "snippet": s.snippet, "evidence": [],
    }


# ---------------------------------------------------------------- fingerprints and baselines

def fingerprint(finding, occurrence):
    """Stable across edits that move a finding: the rule, the file and the
    text of the matched line with its spacing normalised, not the line
    number; `occurrence` tells apart identical matches in one file."""
    text = " ".join((finding.get("snippet") or finding.get("message") or "").split())
    key = "\0".join((finding["rule_id"], relative(finding["file"]), text, str(occurrence)))
    return hashlib.sha256(key.encode("utf-8", "surrogatepass")).hexdigest()[:32]


def load_baseline(path):
    try:
        with open(path, "rb") as f:
            doc = json.loads(f.read().decode("utf-8"))
    except OSError as e:
        raise io.CommandError(f"cannot read baseline {path}: {e.strerror or e}", io.EXIT_USAGE) from None
    except (ValueError, UnicodeDecodeError) as e:
        raise io.CommandError(f"baseline {path} is not JSON: {e}", io.EXIT_USAGE) from None
    if not isinstance(doc, dict) or doc.get("version") != BASELINE_VERSION or not isinstance(
            doc.get("findings"), list):
        raise io.CommandError(f"baseline {path} is not a vyr baseline of version {BASELINE_VERSION}",
                              io.EXIT_USAGE)
    keys = set()
    for entry in doc["findings"]:
        try:
            keys.add((entry["rule_id"], entry["file"], entry["fingerprint"]))
        except (TypeError, KeyError):
            raise io.CommandError(f"baseline {path}: an entry lacks rule_id, file or fingerprint",
                                  io.EXIT_USAGE) from None
    return keys


def baseline_text(findings):
    entries = [{"rule_id": f["rule_id"], "file": relative(f["file"]), "fingerprint": f["fingerprint"],
                "message": f["message"]}
               for f in findings if not any(s["kind"] == "inSource" for s in f["suppressions"])]
    doc = {"version": BASELINE_VERSION, "tool": "vyr", "tool_version": tolvane.__version__, "findings": entries}
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


# ---------------------------------------------------------------- the pipeline

def settle(doc, sources, settings):
    """Applies settings, suppressions, the baseline and --changed-since to a
    findings document; returns the document every format writes.
    `sources` maps each shown path to its bytes."""
    pol = settings.policy
    def kept(path):
        return not pol.excluded(path) and (settings.changed is None or _is_changed(path, settings.changed))

    keep = [f for f in doc["files"] if kept(f["path"])]
    kept_paths = {f["path"] for f in keep}
    order = {f["path"]: n for n, f in enumerate(keep)}

    findings = []
    for f in doc["findings"]:
        if not kept(f["file"]):
            continue
        severity = pol.judge(f["rule_id"], f["file"], f["severity"])
        if severity is not None:
            findings.append(dict(f, severity=severity))

    if settings.inline:
        by_file = {}
        for path in kept_paths:
            data = sources.get(path)
            if data:
                marks = suppressions_in(data)
                if marks:
                    by_file[path] = marks
        for path, marks in by_file.items():
            for s in marks:
                if s.reason and s.rules:
                    continue
                g = _no_reason_finding(path, s)
                severity = pol.judge(g["rule_id"], path, g["severity"])
                if severity is not None:
                    findings.append(dict(g, severity=severity))
    else:
        by_file = {}

    findings.sort(key=lambda f: (order.get(f["file"], len(order)), f["line"], f["column"], f["rule_id"]))
    seen = {}
    for f in findings:
        text_key = (f["rule_id"], f["file"], " ".join((f.get("snippet") or f.get("message") or "").split()))
        n = seen.get(text_key, 0)
        seen[text_key] = n + 1
        f["fingerprint"] = fingerprint(f, n)
        f["suppressions"] = []
        for s in by_file.get(f["file"], ()):
            if s.reason and f["line"] in s.targets and _names(s.rules, f["rule_id"]):
                if security_rule(f["rule_id"]) and not pol.trusts_inline(f["file"]):
                    f["untrusted_suppression"] = s.reason
                else:
                    f["suppressions"].append({"kind": "inSource", "justification": s.reason})
                break

    if settings.write_baseline:
        io.write_output(baseline_text(findings), settings.write_baseline)
        baseline = {(f["rule_id"], relative(f["file"]), f["fingerprint"]) for f in findings}
    else:
        baseline = settings.baseline
    if baseline:
        for f in findings:
            if not f["suppressions"] and (f["rule_id"], relative(f["file"]), f["fingerprint"]) in baseline:
                f["suppressions"].append({"kind": "external", "justification": "in the baseline"})

    return {"version": 1, "files": keep, "findings": findings, "summary": summary(keep, findings)}


def security_rule(rule_id):
    """Whether a rule finds risks (the skill and document scans) rather than
    faults of form: those a vyr-ignore inside the scanned file may not
    silence unless the settings trust that file."""
    r = rules().get(rule_id)
    return r is not None and r["family"] in ("skill-scan", "document-scan")


def _names(rules, rule_id):
    return any(fnmatch.fnmatchcase(rule_id, r) for r in rules)


def summary(files, findings):
    counts = dict.fromkeys(SEVERITIES, 0)
    suppressed = 0
    for f in findings:
        if f["suppressions"]:
            suppressed += 1
        else:
            counts[f["severity"]] += 1
    worst = next((s for s in SEVERITIES if counts[s]), None)
    return {"files": len(files), "findings": sum(counts.values()), "by_severity": counts,
            "max_severity": worst, "flagged": worst in ("Critical", "High"), "suppressed": suppressed}


def failed(doc, fail_on):
    limit = FAIL_RANK[fail_on]
    return any(not f["suppressions"] and RANK[f["severity"]] <= limit for f in doc["findings"])


def emit(doc, settings, head):
    """Writes `doc` in the chosen format; returns whether it fails the run.
    `head` names what was checked, for the text summary ("2 files linted")."""
    fmt = settings.format
    if fmt == "json":
        text = json.dumps(doc, indent=2, ensure_ascii=False) + "\n"
    elif fmt == "sarif":
        text = json.dumps(sarif(doc), indent=2, ensure_ascii=False) + "\n"
    elif fmt == "github":
        text = "".join(line + "\n" for line in github(doc))
    else:
        text = human(doc, head, settings.show_suppressed)
    io.write_output(text, settings.output)
    return failed(doc, settings.fail_on)


# ---------------------------------------------------------------- text

def plural(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def human(doc, head, show_suppressed=False):
    lines = []
    for f in doc["findings"]:
        if f["severity"] == "Info":
            continue
        line = f"{f['file']}:{f['line']}:{f['column']}: {f['severity']} {f['rule_id']}: {f['message']}"
        if "untrusted_suppression" in f:
            line += " (its vyr-ignore is not applied: the settings do not trust this file's comments)"
        if f["suppressions"]:
            if not show_suppressed:
                continue
            line += f" (suppressed: {f['suppressions'][0]['justification']})"
        lines.append(line)
    s = doc["summary"]
    counts = s["by_severity"]
    shown = sum(counts[v] for v in SEVERITIES[:4])
    tail = f"{head}: {plural(shown, 'finding')} ({', '.join(f'{counts[v]} {v}' for v in SEVERITIES[:4])})"
    if s["suppressed"]:
        tail += f", {s['suppressed']} suppressed"
    lines.append(tail)
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- github

def _escape_data(text):
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _escape_property(text):
    return _escape_data(text).replace(":", "%3A").replace(",", "%2C")


GITHUB_LEVEL = {"Critical": "error", "High": "error", "Medium": "warning", "Low": "notice"}


def github(doc):
    """Workflow command lines, one per finding from Low up that is not
    suppressed."""
    for f in doc["findings"]:
        if f["suppressions"] or f["severity"] == "Info":
            continue
        props = [f"file={_escape_property(relative(f['file']))}", f"line={f['line']}", f"col={f['column']}"]
        if f.get("end_line"):
            props += [f"endLine={f['end_line']}", f"endColumn={f['end_column']}"]
        props.append(f"title={_escape_property(f['rule_id'])}")
        yield f"::{GITHUB_LEVEL[f['severity']]} {','.join(props)}::{_escape_data(f['message'])}"


# ---------------------------------------------------------------- sarif

SARIF_LEVEL = {"Critical": "error", "High": "error", "Medium": "warning", "Low": "note", "Info": "note"}
# GitHub code scanning ranks security results by this score.
SECURITY_SEVERITY = {"Critical": "9.5", "High": "7.5", "Medium": "5.0", "Low": "2.0", "Info": "0.0"}


def rules():
    """{rule id: row of tolvane.rules()} of every rule the toolkit knows."""
    global _RULE_ROWS
    if _RULE_ROWS is None:
        _RULE_ROWS = {r["id"]: r for r in json.loads(tolvane.rules())}
    return _RULE_ROWS


_RULE_ROWS = None


def rule_table():
    """{rule id: (name, short description, full description, default severity)}
    of every rule the toolkit knows."""
    return {r["id"]: (r["name"], r["title"], r["help"], r["severity"]) for r in rules().values()}


def sarif(doc):
    table = rule_table()
    used = []
    for f in doc["findings"]:
        if f["severity"] != "Info" and f["rule_id"] not in used:
            used.append(f["rule_id"])
    ids = [r for r in table] + sorted(r for r in used if r not in table)
    index = {r: n for n, r in enumerate(ids)}
    rules = []
    for r in ids:
        name, short, full, severity = table.get(r, (r, r, r, _first_severity(doc, r)))
        rules.append({
            "id": r,
            "name": name,
            "shortDescription": {"text": short},
            "fullDescription": {"text": full},
            "help": {"text": full},
            "defaultConfiguration": {"level": SARIF_LEVEL[severity]},
            "properties": {"security-severity": SECURITY_SEVERITY[severity], "tags": ["security"]},
        })
    results = []
    for f in doc["findings"]:
        if f["severity"] == "Info":
            continue
        region = {"startLine": f["line"], "startColumn": f["column"]}
        if f.get("end_line"):
            region["endLine"] = f["end_line"]
            region["endColumn"] = f["end_column"]
        result = {
            "ruleId": f["rule_id"],
            "ruleIndex": index[f["rule_id"]],
            "level": SARIF_LEVEL[f["severity"]],
            "message": {"text": f["message"]},
            "locations": [{"physicalLocation": {"artifactLocation": {"uri": artifact_uri(f["file"])},
                                                "region": region}}],
            "partialFingerprints": {"vyrFindingHash/v1": f["fingerprint"]},
            "properties": {"severity": f["severity"], "security-severity": SECURITY_SEVERITY[f["severity"]]},
        }
        if f["suppressions"]:
            result["suppressions"] = [dict(s) for s in f["suppressions"]]
        results.append(result)
    return {
        "$schema": "https://json.schemastore.org/sarif-2.1.0.json",
        "version": "2.1.0",
        "runs": [{
            "tool": {"driver": {"name": "vyr", "version": tolvane.__version__,
                                "rules": rules}},
            "columnKind": "unicodeCodePoints",
            "results": results,
        }],
    }


def _first_severity(doc, rule):
    return next((f["severity"] for f in doc["findings"] if f["rule_id"] == rule), "Medium")


def from_document_scan(path, _text, findings):
    """Findings of tolvane.scan_locations, which gives where each one's text
    stands, in the findings document's shape."""
    out = []
    for f in findings:
        message = f["message"] + (f" ({f['owasp_ref']})" if f["owasp_ref"] else "")
        if f["block_id"] is not None:
            message += f" [{f['block_id']}]"
        out.append({"rule_id": f["rule"], "severity": f["severity"], "category": f["owasp_ref"] or "document",
                    "message": message, "file": path, "line": f["line"], "column": f["column"],
                    "end_line": f["end_line"], "end_column": f["end_column"], "snippet": f["snippet"][:160],
                    "evidence": []})
    return out


def document(entries):
    """A findings document from [(shown path, text, findings)]."""
    files = [{"path": p, "bytes": len(t.encode("utf-8", "surrogatepass")), "status": "scanned"}
             for p, t, _ in entries]
    findings = [f for _, _, fs in entries for f in fs]
    return {"version": 1, "files": files, "findings": findings}


def run_failed(input_failed, doc_failed):
    if input_failed:
        return io.EXIT_INPUT
    return io.EXIT_PROBLEMS if doc_failed else io.EXIT_OK
