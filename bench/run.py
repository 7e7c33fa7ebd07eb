"""Every benchmark of the toolkit in one run, beside the tools a user would
pick instead, on the same inputs.

    make bench                                  # venv, release build, PyPy, everything
    PYTHONPATH=build/dev:python python3 bench/run.py [--quick] [--only GROUP ...]

Inputs: a generated VYR document (bench/gen_doc.py, 10 MB by default), the
same content written as Markdown by our own Markdown writer (so the Markdown
tools do the same work), its JSON IR, a typical 5 KB skill, and the real
corpora (shared/corpora: 170 web pages, Markdown documents, SKILL.md files).
Peers come from PyPI (bench/requirements.txt; a missing one is reported as
such) and from the C libraries themselves through bench/peers.c, built here
with cc.

The rows of a group are timed round-robin, one call of each per round, so
that the machine's changing load falls on all of them alike (one warm-up
call first, the garbage collector off while a call runs); the table shows
the median with min-max.
Ratios compare times for the same content, so a ratio above 1 means we are
faster. The run also measures, in a fresh process per operation, the peak
memory of each operation (the rise of the resident set above what the process
held before the call), and the time of each operation at 1, 10 and 100 MB.

Writes bench/results.md and bench/results.png (with matplotlib), and prints
the same figures as it goes. It is a tool, not a test: it never fails on a
figure. `--json FILE` saves the raw figures; `--pypy FILE` adds the figures
of a PyPy run (made with `--tolvane-only --json FILE`) beside ours.
"""

import argparse
import base64
import datetime
import gc
import json
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import tolvane  # noqa: E402
from gen_doc import generate  # noqa: E402

MB = 1e6
# JSON last: its output, several times the input, is more than a thread keeps
# between calls, so the row after it pays for fresh pages.
FORMATS = ["html", "markdown", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "vyr", "json"]
PYPY = platform.python_implementation() == "PyPy"


def peer(name):
    """The peer module, or None when it is not installed."""
    try:
        return __import__(name, fromlist=["_"])
    except Exception:  # a missing or broken peer is reported, never fatal
        return None


# ----------------------------------------------------------------- inputs

def corpora_root():
    for c in (os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora"):
        if c and pathlib.Path(c, "html").is_dir():
            return pathlib.Path(c)
    return None


def typical_skill(target=5000):
    """A skill of about `target` bytes: a description, a precondition,
    numbered steps with inline code and links, checks and a fallback."""
    parts = [
        '@skill[name=deploy-web, version="1.2.0", description="Deploy the web service"]: Deploy the web service',
        "Ship a tested build to staging and confirm it is healthy before anyone is told it is live.",
        "@precondition: Access",
        "You hold a valid `kubectl` context for the staging cluster and read access to the registry.",
    ]
    n, total = 0, sum(len(p) + 1 for p in parts)
    while total < target - 300:
        n += 1
        step = [
            f"@step[order={n}]: Stage {n}",
            f"Run `make stage-{n}` and keep the tag it prints; see [the runbook](https://example.org/runbook#{n}).",
            f"If stage {n} fails, read the *last* fifty lines of the log and **stop** before going on.",
        ]
        parts += step
        total += sum(len(p) + 1 for p in step)
    parts += [
        "@verify[checks]: Health",
        "The `/healthz` endpoint answers **200** within two minutes.",
        "@fallback: Roll back",
        "Run `kubectl rollout undo deployment/web` and tell the on-call engineer.",
        "@red_flag",
        "Never deploy on a Friday evening.",
        "@/skill",
    ]
    return "\n".join(parts) + "\n"


class Inputs:
    def __init__(self, megabytes):
        self.vyr = generate(int(megabytes * MB))
        self.markdown = tolvane.compile(self.vyr, "markdown")
        self.ir = tolvane.parse(self.vyr)
        self.html = tolvane.compile(self.vyr, "html")
        self.skill = typical_skill()
        root = corpora_root()
        self.pages, self.md_docs, self.skills = [], [], []
        if root:
            # Pages as the import sees them: decoded, then handed over as str.
            self.pages = [p.read_text(encoding="utf-8", errors="replace")
                          for p in sorted((root / "html").glob("*/source.html"))]
            self.md_docs = [p.read_text(encoding="utf-8", errors="replace")
                            for p in sorted((root / "markdown" / "docs").glob("*.md"))]
            self.skills = [p.read_text(encoding="utf-8", errors="replace")
                           for p in sorted((root / "skills").glob("*.md"))]


def size(texts):
    if isinstance(texts, str):
        texts = [texts]
    return sum(len(t.encode("utf-8")) for t in texts)


# ----------------------------------------------------------------- timing

def timings(fn, runs, budget):
    """Seconds of `runs` calls (at least 3 when a call is slow, stopping once
    `budget` seconds are spent). A first call under a second is a warm-up."""
    times = []
    start = time.perf_counter()
    warm_up = True
    while len(times) < runs:
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        fn()
        t = time.perf_counter() - t0
        gc.enable()
        if warm_up:
            warm_up = False
            if t < 1.0:
                continue
        times.append(t)
        if len(times) >= 3 and time.perf_counter() - start > budget:
            break
    return times


class Row:
    """One measured implementation of one job. `amount` is what a rate
    counts (bytes, or calls for ops/s); `content` names the content, so
    that rows over the same content can be compared by time."""

    def __init__(self, group, label, impl, amount, unit, times, note=""):
        self.group, self.label, self.impl = group, label, impl
        self.amount, self.unit, self.times, self.note = amount, unit, times, note

    @property
    def median(self):
        return statistics.median(self.times) if self.times else None

    def rates(self):
        scale = MB if self.unit == "MB/s" else 1
        return sorted(self.amount / scale / t for t in self.times)

    def rate(self):
        r = self.rates()
        return statistics.median(r) if r else None

    def to_json(self):
        return {"group": self.group, "label": self.label, "impl": self.impl, "amount": self.amount,
                "unit": self.unit, "times": self.times, "note": self.note}

    @classmethod
    def from_json(cls, d):
        return cls(d["group"], d["label"], d["impl"], d["amount"], d["unit"], d["times"], d.get("note", ""))


class Bench:
    """Collects the rows of a group, then times them round-robin (`flush`):
    one call of each row per round, so that a change in the machine's load
    falls on every row alike and the ratios within a group stay fair."""

    def __init__(self, args):
        self.args = args
        self.rows = []
        self.pending = []
        self.runs = args.runs
        self.budget = args.budget

    def time(self, group, label, impl, amount, fn, unit="MB/s", note="", times=None):
        """Adds a row to the group being collected; `fn` of None (and no
        `times`) records a missing peer; `times` are figures measured
        elsewhere (the C harness)."""
        row = Row(group, label, impl, amount, unit, list(times or []), note)
        if fn is None and times is None:
            row.note = note or "not installed"
        self.pending.append((row, fn))

    def flush(self):
        entries, self.pending = self.pending, []
        live = []
        for row, fn in entries:
            if fn is None:
                continue
            try:  # the first call warms up, and shows a peer that fails on the input
                t0 = time.perf_counter()
                fn()
                first = time.perf_counter() - t0
            except Exception as e:  # reported, not fatal
                row.note = "failed: %s" % (str(e).splitlines() or [""])[0][:80]
                continue
            if first >= 1.0:  # a slow call needs no warm-up: it counts
                row.times.append(first)
            live.append((row, fn))
        start = time.perf_counter()
        for round_ in range(self.runs):
            for row, fn in live:
                if len(row.times) > round_:
                    continue
                gc.collect()
                gc.disable()
                t0 = time.perf_counter()
                fn()
                row.times.append(time.perf_counter() - t0)
                gc.enable()
            if round_ + 1 >= 3 and time.perf_counter() - start > self.budget:
                break
        for row, _ in entries:
            self.rows.append(row)
            rates = row.rates()
            if rates:
                print("  %-44s %-34s %10.1f %s  (%.1f-%.1f)" % (row.impl, row.label, row.rate(), row.unit,
                                                                 rates[0], rates[-1]), flush=True)
            else:
                print("  %-44s %-34s %s" % (row.impl, row.label, row.note), flush=True)

    def find(self, group, impl, label=None):
        for r in self.rows:
            if r.group == group and r.impl == impl and (label is None or r.label == label):
                return r
        return None


# ------------------------------------------------------------- C harness

class CPeers:
    """bench/peers.c, built once; each call writes the texts to files and
    returns the seconds of each round."""

    def __init__(self):
        self.exe = None
        self.dir = tempfile.mkdtemp(prefix="vyr-bench-")
        cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        if not cc:
            return
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gumbo", "md4c"], capture_output=True, text=True)
        exe = os.path.join(self.dir, "peers")
        cmd = [cc, "-O2", str(HERE / "peers.c"), "-o", exe] + flags.stdout.split() + ["-lmd4c-html"]
        built = subprocess.run(cmd, capture_output=True, text=True)
        if built.returncode == 0:
            self.exe = exe
        else:
            print("bench/peers.c did not build (the C figures are left out):\n" + built.stderr[-600:])

    def files(self, name, texts):
        if isinstance(texts, str):
            texts = [texts]
        paths = []
        for i, t in enumerate(texts):
            p = os.path.join(self.dir, "%s-%d" % (name, i))
            if not os.path.exists(p):
                with open(p, "w", encoding="utf-8") as f:
                    f.write(t)
            paths.append(p)
        return paths

    def run(self, mode, name, texts, rounds):
        if not self.exe:
            return None
        out = subprocess.run([self.exe, mode, str(rounds + 1)] + self.files(name, texts),
                             capture_output=True, text=True)
        if out.returncode != 0:
            return None
        lines = out.stdout.split()
        return [float(x) for x in lines[2:]]  # the first round warms the caches

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def c_row(bench, cpeers, group, label, impl, mode, name, texts):
    times = cpeers.run(mode, name, texts, max(bench.runs, 3)) if cpeers else None
    bench.time(group, label, impl, size(texts), None, note="" if times else "C harness not built",
               times=times or [])


def over(fn, texts):
    def run():
        for t in texts:
            fn(t)
    return run


# ------------------------------------------------------------------ groups

def group_markdown_html(b, inp, cp):
    g = "Markdown to HTML"
    print(g + " (the generated document; VYR for us, the same content as Markdown for the others)")
    lv, lm = "generated, %.1f MB VYR" % (size(inp.vyr) / MB), "generated, %.1f MB Markdown" % (size(inp.markdown) / MB)
    b.time(g, lv, "tolvane.compile(html)", size(inp.vyr), lambda: tolvane.compile(inp.vyr, "html"))
    if b.args.tolvane_only:
        return
    c_row(b, cp, g, lm, "md4c-html (C)", "md4c-html", "md", inp.markdown)
    cmarkgfm = peer("cmarkgfm")
    b.time(g, lm, "cmarkgfm", size(inp.markdown), cmarkgfm and (lambda: cmarkgfm.markdown_to_html(inp.markdown)))
    mistune = peer("mistune")
    b.time(g, lm, "mistune", size(inp.markdown), mistune and (lambda: mistune.html(inp.markdown)))
    mdit = peer("markdown_it")
    md = mdit and mdit.MarkdownIt("commonmark").enable("table")
    b.time(g, lm, "markdown-it-py", size(inp.markdown), md and (lambda: md.render(inp.markdown)))
    markdown = peer("markdown")
    b.time(g, lm, "Python-Markdown", size(inp.markdown),
           markdown and (lambda: markdown.markdown(inp.markdown, extensions=["tables"])))


def group_json(b, inp, cp):
    g = "Pretty JSON writing"
    print(g + " (the JSON IR of the generated document; MB/s of JSON written)")
    ir_bytes = size(inp.ir)
    label = "JSON IR, %.1f MB" % (ir_bytes / MB)
    b.time(g, label, "tolvane.parse (parse + write)", ir_bytes, lambda: tolvane.parse(inp.vyr))
    tree = json.loads(inp.ir)
    out = json.dumps(tree, indent=2, ensure_ascii=False)
    b.time(g, label, "json.dumps(indent=2)", size(out), lambda: json.dumps(tree, indent=2, ensure_ascii=False),
           note="same bytes as ours" if out == inp.ir else "")
    if b.args.tolvane_only:
        return
    ujson = peer("ujson")
    if ujson:
        out = ujson.dumps(tree, indent=2, ensure_ascii=False, escape_forward_slashes=False)
        b.time(g, label, "ujson.dumps(indent=2)", size(out),
               lambda: ujson.dumps(tree, indent=2, ensure_ascii=False, escape_forward_slashes=False))
    else:
        b.time(g, label, "ujson.dumps(indent=2)", ir_bytes, None)
    orjson = peer("orjson")
    if orjson:
        out = orjson.dumps(tree, option=orjson.OPT_INDENT_2)
        b.time(g, label, "orjson.dumps(OPT_INDENT_2)", len(out), lambda: orjson.dumps(tree, option=orjson.OPT_INDENT_2))
    else:
        b.time(g, label, "orjson.dumps(OPT_INDENT_2)", ir_bytes, None)


def group_formats(b, inp, cp):
    g = "compile per format"
    print(g + " (MB/s of VYR input)")
    label = "generated, %.1f MB VYR" % (size(inp.vyr) / MB)
    for fmt in FORMATS:
        b.time(g, label, "tolvane.compile(%s)" % fmt, size(inp.vyr), lambda fmt=fmt: tolvane.compile(inp.vyr, fmt))
    b.time(g, "JSON IR, %.1f MB" % (size(inp.ir) / MB), "tolvane.render(json -> html)", size(inp.ir),
           lambda: tolvane.render(inp.ir, "html"), note="MB/s of JSON IR")
    b.time(g, "JSON IR, %.1f MB" % (size(inp.ir) / MB), "tolvane.render(json -> json)", size(inp.ir),
           lambda: tolvane.render(inp.ir, "json"), note="MB/s of JSON IR")
    # Quotes nested to the depth cap around long text: a writer that copied
    # each level's text again would fall behind here.
    lines = ["deep quote line %d with some words after it" % i for i in range(20000)]
    deep = "> " * 64 + ("\n" + "> " * 64).join(lines) + "\n"
    for fmt in ("markdown", "html", "lml"):
        b.time(g, "quotes 64 deep, %.1f MB VYR" % (size(deep) / MB), "tolvane.compile(%s)" % fmt, size(deep),
               lambda fmt=fmt: tolvane.compile(deep, fmt))
    if b.args.tolvane_only:
        return
    b.time(g, "JSON IR, %.1f MB" % (size(inp.ir) / MB), "json.loads", size(inp.ir), lambda: json.loads(inp.ir))
    orjson = peer("orjson")
    b.time(g, "JSON IR, %.1f MB" % (size(inp.ir) / MB), "orjson.loads", size(inp.ir),
           orjson and (lambda: orjson.loads(inp.ir)))


WRITER_DRIVER = ROOT / "build" / "bench" / "writer_driver"


def group_writers(b, inp, cp):
    """The VYR writer beside the Markdown writer, on the same document. In
    the per-format group each row follows a different neighbour, and a
    large call leaves the heap in a state that the next call pays for in
    page faults (the row after the JSON row most); here the rows follow only
    each other. The native driver times the writers alone on one parsed
    tree: no parse, no copy into a Python string."""
    g = "VYR writer beside the Markdown writer"
    print(g + " (MB/s of VYR input)")
    label = "generated, %.1f MB VYR" % (size(inp.vyr) / MB)
    for fmt in ("markdown", "vyr"):
        b.time(g, label, "tolvane.compile(%s)" % fmt, size(inp.vyr), lambda fmt=fmt: tolvane.compile(inp.vyr, fmt))
    for fmt in ("markdown", "vyr"):
        b.time(g, "JSON IR, %.1f MB" % (size(inp.ir) / MB), "tolvane.render(json -> %s)" % fmt, size(inp.ir),
               lambda fmt=fmt: tolvane.render(inp.ir, fmt), note="MB/s of JSON IR")
    times = writer_times(inp.vyr, max(b.runs, 3) * 3)
    for fmt in ("markdown", "vyr"):
        b.time(g, label, "tolvane %s writer alone (native driver)" % fmt, size(inp.vyr), None,
               note="" if times else "native driver not built (make bench builds it)",
               times=(times or {}).get(fmt, []))


def writer_times(text, rounds):
    """{format: seconds of each round} from the native writer driver, or
    None when it is not built."""
    if not WRITER_DRIVER.exists():
        return None
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".vyr") as f:
        f.write(text)
        f.flush()
        out = subprocess.run([str(WRITER_DRIVER), f.name, str(rounds), "markdown", "vyr"],
                             capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return {line.split()[0]: [float(x) for x in line.split()[2:]] for line in out.stdout.splitlines()}


def markdown_rows(b, cp, g, label, name, texts):
    n = size(texts)
    b.time(g, label, "tolvane.import_markdown", n, over(tolvane.import_markdown, texts))
    if b.args.tolvane_only:
        return
    c_row(b, cp, g, label, "md4c parse only (C)", "md4c", name, texts)
    cmarkgfm = peer("cmarkgfm")
    b.time(g, label, "cmarkgfm (to HTML)", n, cmarkgfm and over(cmarkgfm.markdown_to_html, texts))
    mdit = peer("markdown_it")
    md = mdit and mdit.MarkdownIt("commonmark").enable("table")
    b.time(g, label, "markdown-it-py (tokens)", n, md and over(md.parse, texts))
    mistune = peer("mistune")
    ast = mistune and mistune.create_markdown(renderer=None, plugins=["table"])
    b.time(g, label, "mistune (AST)", n, ast and over(ast, texts))


def group_import_markdown(b, inp, cp):
    g = "Markdown import"
    print(g + " (MB/s of Markdown)")
    markdown_rows(b, cp, g, "generated, %.1f MB" % (size(inp.markdown) / MB), "md", [inp.markdown])
    if inp.md_docs:
        texts = inp.md_docs + inp.skills
        markdown_rows(b, cp, g, "corpus: %d files, %.1f MB" % (len(texts), size(texts) / MB), "mdc", texts)


def group_import_html(b, inp, cp):
    g = "HTML import"
    print(g + " (MB/s of HTML)")
    if not inp.pages:
        print("  corpora not found: set VYR_CORPORA")
        return
    texts = inp.pages
    label = "corpus: %d pages, %.1f MB" % (len(texts), size(texts) / MB)
    n = size(texts)
    b.time(g, label, "tolvane.import_html", n, over(tolvane.import_html, texts))
    b.time(g, label, "tolvane.clean_html", n, over(tolvane.clean_html, texts))
    if b.args.tolvane_only:
        return
    c_row(b, cp, g, label, "Gumbo parse only (C)", "gumbo", "page", texts)
    lxml_html = peer("lxml.html")
    b.time(g, label, "lxml.html (parse only)", n, lxml_html and over(lxml_html.document_fromstring, texts))
    lexbor = peer("selectolax.lexbor")
    b.time(g, label, "selectolax/lexbor (parse only)", n, lexbor and over(lexbor.LexborHTMLParser, texts))
    html2text = peer("html2text")
    b.time(g, label, "html2text (to Markdown)", n, html2text and over(html2text.html2text, texts))
    bs4 = peer("bs4")
    if bs4 and peer("lxml"):
        b.time(g, label, "BeautifulSoup+lxml (to text)", n, over(lambda t: bs4.BeautifulSoup(t, "lxml").get_text(), texts))
    else:
        b.time(g, label, "BeautifulSoup+lxml (to text)", n, None)
    markdownify = peer("markdownify")
    b.time(g, label, "markdownify (to Markdown)", n, markdownify and over(markdownify.markdownify, texts))
    trafilatura = peer("trafilatura")
    b.time(g, label, "trafilatura (main content)", n, trafilatura and over(trafilatura.extract, texts))


def group_analysis(b, inp, cp):
    g = "Analyses"
    print(g + " (MB/s of VYR input)")
    label = "generated, %.1f MB VYR" % (size(inp.vyr) / MB)
    for name in ("lint", "scan", "infer"):
        b.time(g, label, "tolvane.%s" % name, size(inp.vyr), lambda name=name: getattr(tolvane, name)(inp.vyr))
    b.time(g, label, "tolvane.migrate_syntax", size(inp.vyr), lambda: tolvane.migrate_syntax(inp.vyr))
    # The same document with accented words: the Unicode paths of trimming
    # and lower-casing instead of the ASCII ones.
    accented = inp.vyr.replace("cache", "cäché").replace("build", "büild").replace("queue", "quëue")
    label = "non-ASCII variant, %.1f MB VYR" % (size(accented) / MB)
    for name in ("parse", "lint", "scan", "infer"):
        b.time(g, label, "tolvane.%s" % name, size(accented), lambda name=name: getattr(tolvane, name)(accented))


def rate_calls(fn, seconds=0.3):
    """A callable that runs `fn` for about `seconds` and stores the count."""
    count = [0]

    def run():
        n, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            for _ in range(20):
                fn()
            n += 20
        count[0] = n
    return run, count


def ops_row(b, g, label, impl, fn):
    if fn is None:
        b.time(g, label, impl, 1, None, unit="ops/s")
        return
    # Fixed call counts so every sample counts the same work.
    probe, count = rate_calls(fn, 0.2)
    probe()
    calls = max(20, count[0] // 20 * 20)

    def run():
        for _ in range(calls):
            fn()
    b.time(g, label, impl, calls, run, unit="ops/s")


def group_skills(b, inp, cp):
    g = "Skills"
    src = inp.skill
    print(g + " (a typical %d-byte skill; calls per second)" % size(src))
    label = "typical skill, %d B" % size(src)
    private, public = tolvane.generate_keypair()
    signature = tolvane.sign_skill(src, private)
    fingerprint = tolvane.hash_skill(src).encode()
    ops_row(b, g, label, "tolvane.hash_skill", lambda: tolvane.hash_skill(src))
    ops_row(b, g, label, "tolvane.sign_skill", lambda: tolvane.sign_skill(src, private))
    ops_row(b, g, label, "tolvane.verify_skill", lambda: tolvane.verify_skill(src, signature, public))
    ops_row(b, g, label, "tolvane.generate_keypair", tolvane.generate_keypair)
    if not b.args.tolvane_only:
        nacl = peer("nacl.signing")
        flabel = "fingerprint, %d B" % len(fingerprint)
        if nacl:
            seed, raw_sig = base64.b64decode(private), base64.b64decode(signature)
            verify_key = nacl.VerifyKey(base64.b64decode(public))
            ops_row(b, g, flabel, "PyNaCl sign (key from seed + sign)", lambda: nacl.SigningKey(seed).sign(fingerprint))
            ops_row(b, g, flabel, "PyNaCl verify", lambda: verify_key.verify(fingerprint, raw_sig))
        else:
            ops_row(b, g, flabel, "PyNaCl sign (key from seed + sign)", None)
            ops_row(b, g, flabel, "PyNaCl verify", None)
    if inp.skills:
        g2 = "SKILL.md files"
        print(g2 + " (MB/s)")
        label = "corpus: %d SKILL.md, %.1f MB" % (len(inp.skills), size(inp.skills) / MB)
        b.time(g2, label, "tolvane.import_skill_md", size(inp.skills), over(tolvane.import_skill_md, inp.skills))
    skills = [typical_skill(5000 + 500 * i) for i in range(50)]
    b.time("SKILL.md files", "50 skills, %.1f MB" % (size(skills) / MB), "tolvane.export_skill_md", size(skills),
           over(tolvane.export_skill_md, skills))


def group_memory_pass(b, inp, cp):
    if b.args.tolvane_only:
        return
    g = "Reference"
    print(g)
    c_row(b, cp, g, "generated, %.1f MB VYR" % (size(inp.vyr) / MB), "memcpy (C)", "memcpy", "vyr", inp.vyr)


GROUPS = {
    "markdown-html": group_markdown_html,
    "json": group_json,
    "formats": group_formats,
    "writers": group_writers,
    "import-markdown": group_import_markdown,
    "import-html": group_import_html,
    "analysis": group_analysis,
    "skills": group_skills,
    "reference": group_memory_pass,
}


# ------------------------------------------------------------------ targets

def ratio(b, ours, theirs, group):
    """Their time over ours for the same content (by rate when the rows
    count the same amount)."""
    a, t = b.find(group, ours), b.find(group, theirs)
    if not a or not t or not a.times or not t.times:
        return None
    if a.unit == "ops/s":
        return a.rate() / t.rate()
    return t.median / a.median


def targets(b):
    """(target, measured ratio or None, needed)."""
    out = []

    def add(text, value, need):
        out.append((text, value, need))

    g = "Markdown to HTML"
    add("compile(html) vs md4c Markdown to HTML (same content)", ratio(b, "tolvane.compile(html)", "md4c-html (C)", g), 1)
    add("compile(html) vs cmarkgfm", ratio(b, "tolvane.compile(html)", "cmarkgfm", g), 3)
    g = "Pretty JSON writing"
    ours = b.find(g, "tolvane.parse (parse + write)")
    for peer_name, need in (("ujson.dumps(indent=2)", 0.5), ("json.dumps(indent=2)", 5)):
        p = b.find(g, peer_name)
        value = ours.rate() / p.rate() if ours and p and ours.times and p.times else None
        add("parse: JSON written per second vs %s" % peer_name, value, need)
    html = b.find("compile per format", "tolvane.compile(html)")
    for fmt in FORMATS:
        if fmt == "html":
            continue
        r = b.find("compile per format", "tolvane.compile(%s)" % fmt)
        value = html.median / r.median if r and html and r.times and html.times else None
        add("compile(%s) vs compile(html), per MB of input" % fmt, value, 1)
    g = "VYR writer beside the Markdown writer"
    add("compile(vyr) vs compile(markdown), per MB of input", ratio(b, "tolvane.compile(vyr)",
                                                                   "tolvane.compile(markdown)", g), 1)
    add("VYR writer vs Markdown writer alone, per MB of input", ratio(b, "tolvane vyr writer alone (native driver)",
                                                                     "tolvane markdown writer alone (native driver)", g), 1)
    g = "Markdown import"
    for label in sorted({r.label for r in b.rows if r.group == g}):
        def rr(p):
            a = b.find(g, "tolvane.import_markdown", label)
            t = b.find(g, p, label)
            return t.median / a.median if a and t and a.times and t.times else None
        add("import_markdown vs markdown-it-py [%s]" % label, rr("markdown-it-py (tokens)"), 25)
        add("import_markdown vs mistune [%s]" % label, rr("mistune (AST)"), 10)
        add("import_markdown vs cmarkgfm to HTML [%s]" % label, rr("cmarkgfm (to HTML)"), 1)
    g = "HTML import"
    for ours_name in ("tolvane.import_html", "tolvane.clean_html"):
        add("%s vs Gumbo parse only" % ours_name[8:], ratio(b, ours_name, "Gumbo parse only (C)", g), 0.75)
        add("%s vs html2text" % ours_name[8:], ratio(b, ours_name, "html2text (to Markdown)", g), 5)
        add("%s vs BeautifulSoup+lxml" % ours_name[8:], ratio(b, ours_name, "BeautifulSoup+lxml (to text)", g), 5)
    for name in ("lint", "scan", "infer"):
        r = b.find("Analyses", "tolvane.%s" % name)
        add("%s, MB/s (at least 100)" % name, r.rate() / 100 if r and r.times else None, 1)
    add("sign_skill vs PyNaCl sign (within 2x)", ratio(b, "tolvane.sign_skill", "PyNaCl sign (key from seed + sign)",
                                                     "Skills"), 0.5)
    add("verify_skill vs PyNaCl verify (within 2x)", ratio(b, "tolvane.verify_skill", "PyNaCl verify", "Skills"), 0.5)
    return out


# ------------------------------------------------------------------ memory

MEMORY_OPS = [
    ("parse", "vyr", "tolvane.parse(s)"),
    ("compile html", "vyr", "tolvane.compile(s, 'html')"),
    ("compile markdown", "vyr", "tolvane.compile(s, 'markdown')"),
    ("compile lml", "vyr", "tolvane.compile(s, 'lml')"),
    ("compile lml-aggressive", "vyr", "tolvane.compile(s, 'lml-aggressive')"),
    ("compile lml-compact", "vyr", "tolvane.compile(s, 'lml-compact')"),
    ("compile vyr", "vyr", "tolvane.compile(s, 'vyr')"),
    ("render json -> html", "ir", "tolvane.render(s, 'html')"),
    ("lint", "vyr", "tolvane.lint(s)"),
    ("scan", "vyr", "tolvane.scan(s)"),
    ("infer", "vyr", "tolvane.infer(s)"),
    ("migrate_syntax", "vyr", "tolvane.migrate_syntax(s)"),
    ("export_skill_md", "bigskill", "tolvane.export_skill_md(s)"),
    ("import_skill_md", "bigskillmd", "tolvane.import_skill_md(s)"),
    ("import_markdown", "md", "tolvane.import_markdown(s)"),
    ("import_html", "html", "tolvane.import_html(s)"),
    ("clean_html", "html", "tolvane.clean_html(s)"),
]

CHILD = r"""
import sys
sys.path[:0] = %r
import tolvane
def status(key):
    for line in open('/proc/self/status'):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
with open(%r, encoding='utf-8') as f:
    s = f.read()
with open('/proc/self/clear_refs', 'w') as f:
    f.write('5')  # the high-water mark starts again from here
before = status('VmRSS:')
out = %s
peak = status('VmHWM:')
print(len(s.encode()), len(out.encode()), peak - before)
"""


def memory(b, inp):
    print("Peak memory per operation (a fresh process each; rise of the resident set during the call)")
    rows = []
    big = typical_skill(2_000_000)
    sources = {"vyr": inp.vyr, "ir": inp.ir, "md": inp.markdown, "html": inp.html, "bigskill": big,
               "bigskillmd": tolvane.export_skill_md(big)}
    with tempfile.TemporaryDirectory() as d:
        for key, text in sources.items():
            pathlib.Path(d, key).write_text(text, encoding="utf-8")
        for name, key, expr in MEMORY_OPS:
            code = CHILD % (sys.path, str(pathlib.Path(d, key)), expr)
            out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
            if out.returncode != 0:
                print("  %-24s failed: %s" % (name, out.stderr.strip().splitlines()[-1:]))
                continue
            n_in, n_out, peak = (int(x) for x in out.stdout.split())
            limit = 4 * n_in + n_out
            rows.append((name, n_in, n_out, peak, limit))
            print("  %-24s in %7.1f MB  out %7.1f MB  peak %7.1f MB  (%.2f x limit)" % (
                name, n_in / MB, n_out / MB, peak / MB, peak / limit), flush=True)
    return rows


# ----------------------------------------------------------------- scaling

SCALING_OPS = [
    ("parse", "vyr", lambda s: tolvane.parse(s)),
    ("compile html", "vyr", lambda s: tolvane.compile(s, "html")),
    ("compile markdown", "vyr", lambda s: tolvane.compile(s, "markdown")),
    ("compile lml", "vyr", lambda s: tolvane.compile(s, "lml")),
    ("compile lml-aggressive", "vyr", lambda s: tolvane.compile(s, "lml-aggressive")),
    ("compile lml-compact", "vyr", lambda s: tolvane.compile(s, "lml-compact")),
    ("compile vyr", "vyr", lambda s: tolvane.compile(s, "vyr")),
    ("render json -> html", "ir", lambda s: tolvane.render(s, "html")),
    ("lint", "vyr", lambda s: tolvane.lint(s)),
    ("scan", "vyr", lambda s: tolvane.scan(s)),
    ("infer", "vyr", lambda s: tolvane.infer(s)),
    ("migrate_syntax", "vyr", lambda s: tolvane.migrate_syntax(s)),
    ("export_skill_md", "skill", lambda s: tolvane.export_skill_md(s)),
    ("import_markdown", "md", lambda s: tolvane.import_markdown(s)),
    ("import_html", "html", lambda s: tolvane.import_html(s)),
    ("clean_html", "html", lambda s: tolvane.clean_html(s)),
]


def scaling(b, sizes):
    """Seconds (best of a few) of each operation on inputs made from
    generated documents of each size; each input is its own format's text
    of the same content (JSON IR, Markdown, HTML)."""
    print("Scaling (best of 5; 3 at 100 MB and above)")
    table = {}
    for mb in sizes:
        vyr = generate(int(mb * MB))
        inputs = {"vyr": vyr}
        for name, key, fn in SCALING_OPS:
            if key not in inputs:
                inputs[key] = {"ir": lambda: tolvane.parse(vyr),
                               "md": lambda: tolvane.compile(vyr, "markdown"),
                               "html": lambda: tolvane.compile(vyr, "html"),
                               "skill": lambda: typical_skill(int(mb * MB))}[key]()
            text = inputs[key]
            best = min(timings(lambda: fn(text), 3 if mb >= 100 else 5, 1e9))
            table.setdefault(name, []).append((mb, size(text), best))
            print("  %-24s %6g MB  %8.1f MB in  %9.4f s" % (name, mb, size(text) / MB, best), flush=True)
        inputs = vyr = None  # free both before the next size is generated
        gc.collect()
    return table


# ------------------------------------------------------------------ report

def machine():
    cpu = ""
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return cpu


def fmt_rate(r):
    if not r.times:
        return "n/a", r.note
    rates = r.rates()
    if r.unit == "ops/s":
        return "{:,.0f}".format(r.rate()), "{:,.0f}–{:,.0f}".format(rates[0], rates[-1])
    return "%.1f" % r.rate(), "%.1f–%.1f" % (rates[0], rates[-1])


def write_markdown(path, b, target_rows, mem, scale, pypy_rows, meta):
    lines = ["# Benchmark results", "",
             "Written by `bench/run.py` (`make bench`) on %s. Machine: %s, %s cores; load average %s at the start "
             "and %s at the end (other jobs shared the machine). CPython %s%s. Figures are medians of several runs "
             "with min–max; MB is 10^6 bytes. Ratios compare times for the same content: above 1 means tolvane "
             "is faster." % (meta["date"], meta["cpu"] or "unknown CPU", meta["cores"], meta["load_start"],
                              meta["load_end"], meta["python"],
                              "; PyPy %s beside it" % meta["pypy"] if pypy_rows else ""),
             "", "![throughput](results.png)", ""]
    pypy = {(r.group, r.impl, r.label): r for r in pypy_rows}
    groups = []
    for r in b.rows:
        if r.group not in groups:
            groups.append(r.group)
    for g in groups:
        rows = [r for r in b.rows if r.group == g]
        unit = rows[0].unit
        lines += ["## " + g, ""]
        head = "| implementation | input | %s | min–max | time vs tolvane |" % unit
        sep = "|---|---|---:|---|---:|"
        if pypy_rows:
            head += " PyPy %s |" % unit
            sep += "---:|"
        lines += [head, sep]
        first = next((r for r in rows if r.impl.startswith("tolvane") and r.times), None)
        for r in rows:
            med, spread = fmt_rate(r)
            rel = ""
            # Against our row on the same input, or (Markdown to HTML) on the
            # same content; calls per second of different work compare in
            # the targets below instead.
            ref = next((x for x in rows if x.label == r.label and x.impl.startswith("tolvane") and x.times), first)
            if ref is not None and r.times and r.unit != "ops/s" and not r.impl.startswith("tolvane"):
                rel = "%.2f×" % (r.median / ref.median)
            line = "| %s | %s | %s | %s | %s |" % (r.impl, r.label, med, spread + (" (%s)" % r.note if r.note and r.times else ""), rel)
            if pypy_rows:
                p = pypy.get((r.group, r.impl, r.label))
                line += " %s |" % (fmt_rate(p)[0] if p else "")
            lines.append(line)
        lines.append("")
    lines += ["## Targets", "", "| target | ratio | needed | met |", "|---|---:|---:|---|"]
    for text, value, need in target_rows:
        if value is None:
            lines.append("| %s | n/a | %g | n/a |" % (text, need))
        else:
            lines.append("| %s | %.2f | %g | %s |" % (text, value, need, "yes" if value >= need else "**no**"))
    lines.append("")
    if mem:
        lines += ["## Peak memory", "",
                  "A fresh process per operation; peak is the rise of the resident set during the call (the "
                  "output string included). Limit: 4 × input + output.", "",
                  "| operation | input MB | output MB | peak MB | peak / limit |", "|---|---:|---:|---:|---:|"]
        for name, n_in, n_out, peak, limit in mem:
            lines.append("| %s | %.1f | %.1f | %.1f | %.2f |" % (name, n_in / MB, n_out / MB, peak / MB, peak / limit))
        lines.append("")
    if scale:
        sizes = [mb for mb, _, _ in next(iter(scale.values()))]
        lines += ["## Scaling", "",
                  "Seconds (best of a few runs) on inputs made from generated documents of %s MB of VYR; the "
                  "last column is the time per byte at the largest size over that at the smallest (1.0 is "
                  "linear)." % ", ".join("%g" % s for s in sizes), ""]
        lines.append("| operation | " + " | ".join("%g MB" % s for s in sizes) + " | t(%g)/t(%g) | per-byte ratio |"
                     % (sizes[-1], sizes[0]))
        lines.append("|---|" + "---:|" * (len(sizes) + 2))
        for name, points in scale.items():
            first, last = points[0], points[-1]
            per_byte = (last[2] / last[1]) / (first[2] / first[1])
            lines.append("| %s | %s | %.0f | %.2f |" % (
                name, " | ".join("%.4f" % t for _, _, t in points), last[2] / first[2], per_byte))
        lines.append("")
    pathlib.Path(path).write_text("\n".join(lines), encoding="utf-8")


def write_chart(path, b):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except Exception:
        print("matplotlib not installed: no chart")
        return
    charts = [
        ("Markdown to HTML", None, "MB/s"),
        ("Pretty JSON writing", None, "MB/s of JSON written"),
        ("Markdown import", None, "MB/s of Markdown"),
        ("HTML import", None, "MB/s of HTML"),
        ("compile per format", None, "MB/s of input"),
        ("Skills", None, "calls per second"),
    ]
    charts = [c for c in charts if any(r.group == c[0] and r.times for r in b.rows)]
    if not charts:
        return
    fig, axes = plt.subplots(len(charts), 1, figsize=(9, 2.3 + 0.33 * len(b.rows)), squeeze=False)
    for ax, (group, _, xlabel) in zip(axes[:, 0], charts):
        rows = [r for r in b.rows if r.group == group and r.times]
        if group == "Markdown import":  # the generated input alone keeps the chart readable
            first = rows[0].label
            rows = [r for r in rows if r.label == first]
        # A name that stands on several rows (one call on several inputs)
        # says which input each bar is; bars are placed by position, so equal
        # names could not share a slot.
        impls = [r.impl for r in rows]
        names = [r.impl + (", " + r.label if impls.count(r.impl) > 1 else "") for r in rows][::-1]
        values = [r.rate() for r in rows][::-1]
        colors = ["#d1495b" if n.startswith("tolvane") else "#8d99ae" for n in names]
        ax.barh(range(len(names)), values, color=colors)
        ax.set_yticks(range(len(names)))
        ax.set_yticklabels(names)
        log = group != "Skills"
        if log:
            ax.set_xscale("log")
        ax.set_title(group, loc="left", fontsize=10, fontweight="bold")
        ax.set_xlabel(xlabel + (" (log scale)" if log else ""), fontsize=8)
        ax.tick_params(axis="y", labelsize=8)
        ax.tick_params(axis="x", labelsize=8)
        for y, v in enumerate(values):
            ax.text(v, y, " {:,.0f}".format(v) if v >= 100 else " %.1f" % v, va="center", fontsize=7)
        ax.set_xlim(right=max(values) * (4 if log else 1.2))
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    print("wrote", path)


def load_average():
    try:
        return "%.2f" % os.getloadavg()[0]
    except OSError:
        return "?"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--mb", type=float, default=10.0, help="size of the generated document (default 10)")
    ap.add_argument("--runs", type=int, default=7, help="timed runs per row (default 7)")
    ap.add_argument("--budget", type=float, default=60.0,
                    help="seconds per group after which it stops at 3 rounds (default 60)")
    ap.add_argument("--quick", action="store_true", help="1 MB, 3 runs, no memory or scaling: a smoke run")
    ap.add_argument("--only", nargs="*", choices=sorted(GROUPS), help="run these groups only")
    ap.add_argument("--tolvane-only", action="store_true", help="leave out the peers (for PyPy)")
    ap.add_argument("--no-memory", action="store_true")
    ap.add_argument("--scaling", type=float, nargs="*", default=[1, 10, 100], help="sizes in MB (empty: none)")
    ap.add_argument("--json", help="save the raw figures here")
    ap.add_argument("--pypy", help="raw figures of a PyPy run to show beside ours")
    ap.add_argument("--out", default=str(HERE / "results.md"), help="the Markdown report ('' for none)")
    ap.add_argument("--chart", default=str(HERE / "results.png"), help="the chart ('' for none)")
    args = ap.parse_args()
    if args.quick:
        args.mb, args.runs, args.no_memory, args.scaling = 1.0, 3, True, []

    meta = {"date": datetime.date.today().isoformat(), "cpu": machine(), "cores": os.cpu_count(),
            "load_start": load_average(), "python": platform.python_version(), "pypy": ""}
    print("%s %s, %s cores, load %s" % (platform.python_implementation(), meta["python"], meta["cores"],
                                        meta["load_start"]))
    inp = Inputs(args.mb)
    b = Bench(args)
    cp = None if args.tolvane_only else CPeers()
    try:
        for name, fn in GROUPS.items():
            if args.only and name not in args.only:
                continue
            fn(b, inp, cp)
            b.flush()
            print()
    finally:
        if cp:
            cp.close()
    mem = [] if args.no_memory or args.only else memory(b, inp)
    scale = scaling(b, args.scaling) if args.scaling and not args.only else {}
    meta["load_end"] = load_average()
    target_rows = [] if args.tolvane_only else targets(b)
    if target_rows:
        print("\nTargets (ratio, needed)")
        for text, value, need in target_rows:
            mark = "n/a" if value is None else ("met" if value >= need else "NOT MET")
            print("  %-70s %8s %6g  %s" % (text, "n/a" if value is None else "%.2f" % value, need, mark))
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps({
            "meta": meta, "rows": [r.to_json() for r in b.rows], "memory": mem,
            "scaling": {k: v for k, v in scale.items()}}, indent=1))
    pypy_rows = []
    if args.pypy and os.path.exists(args.pypy):
        data = json.loads(pathlib.Path(args.pypy).read_text())
        pypy_rows = [Row.from_json(d) for d in data["rows"]]
        meta["pypy"] = data["meta"]["python"]
    if args.out and not args.tolvane_only:
        write_markdown(args.out, b, target_rows, mem, scale, pypy_rows, meta)
        print("wrote", args.out)
    if args.chart and not args.tolvane_only:
        write_chart(args.chart, b)


if __name__ == "__main__":
    main()
