"""All sixteen functions called from 8 threads at once, over mixed inputs
(examples, saved pages and skills, hostile shapes, inputs that fail), for a
bounded time: no crash, and every result (value or exception) equals the
result of the same call made on one thread beforehand. Every function runs
its C++ part with the interpreter lock released, so the calls truly overlap;
some inputs are large enough to keep a call busy for a while, and half of
the calls get fresh copies of their str arguments, whose UTF-8 form is made
for that call and dropped right after it.

VYR_THREAD_SECONDS sets how long the threads run (default 3)."""

import base64
import os
import sys
import sysconfig
import random
import threading
import time

import pytest
import tolvane

from conftest import CORPORA, ROOT

SECONDS = float(os.environ.get("VYR_THREAD_SECONDS", "3"))
THREADS = 8
FORMATS = ["html", "markdown", "md", "lml", "lml-conservative", "lml-moderate", "lml-aggressive", "lml-compact", "json", "bogus"]

PRIVATE, PUBLIC = tolvane.generate_keypair()
SKILL = (ROOT / "examples" / "deploy-skill.vyr").read_text(encoding="utf-8")


def sources():
    out = [p.read_text(encoding="utf-8") for p in sorted((ROOT / "examples").glob("*.vyr"))]
    out += [
        "",
        "@end",
        "@skill\n@step\nx\n@end\n",
        "> " * 200 + "deep",
        "@skill\n" * 100 + "x",
        "[" * 5000 + "*" * 5000,
        "@table\n" + "| a | b |\n" * 200,
        "@figure[src=javascript:alert(1), duration=NaN]: c",
        "```\n" + "code\n" * 100,
        "# Gr\u00fc\u00dfe \u2014 caf\u00e9 \U0001f600\n\n" + "*\u00e9t\u00e9* [lien](https://exemple.fr) \u4e2d\u6587\n\n" * 4000,
    ]
    return out


def corpus_files(kind, count):
    if CORPORA is None:
        return []
    files = sorted(p for p in (CORPORA / kind).rglob("*") if p.is_file() and p.stat().st_size < 200_000)
    return [p.read_text(encoding="utf-8", errors="replace") for p in random.Random(7).sample(files, min(count, len(files)))]


def build_calls():
    calls = []
    srcs = sources() + corpus_files("skills", 3)
    signature = tolvane.sign_skill(SKILL, PRIVATE)
    bad_signature = base64.b64encode(bytes(64)).decode()
    for s in srcs:
        calls += [
            (tolvane.parse, (s,)),
            (tolvane.migrate_syntax, (s,)),
            (tolvane.lint, (s,)),
            (tolvane.scan, (s,)),
            (tolvane.infer, (s, 0.3)),
            (tolvane.hash_skill, (s,)),
            (tolvane.export_skill_md, (s,)),
            (tolvane.import_skill_md, (s,)),
            (tolvane.import_markdown, (s,)),
            (tolvane.sign_skill, (s, PRIVATE)),
            (tolvane.verify_skill, (s, signature, PUBLIC)),
            (tolvane.scan_skill, ({"SKILL.md": s, "scripts/run.sh": s.encode()},)),
            (tolvane.scan_locations, (s,)),
            (tolvane.scan_locations, (s, "skill-md")),
        ]
        calls += [(tolvane.compile, (s, f)) for f in FORMATS]
        try:
            ir = tolvane.parse(s)
        except ValueError:
            continue
        calls += [(tolvane.render, (ir, f)) for f in FORMATS]
    pages = ["", "<p>x", "<div>" * 2000, "<b><i>" * 300 + "<p>x" * 50] + corpus_files("html", 4)
    pages.append("<article><h1>T\u00eete</h1>" + "<p>caf\u00e9 <a href='/x'>lien</a> <em>\u4e2d</em></p><ul><li>a</li></ul>" * 3000)
    for page in pages:
        calls += [(tolvane.import_html, (page, False)), (tolvane.import_html, (page, True)), (tolvane.clean_html, (page,))]
        calls.append((tolvane.extract, (page,)))
    for md in corpus_files("markdown", 4) + ["> " * 500 + "x", "*" * 3000]:
        calls.append((tolvane.import_markdown, (md,)))
    calls += [
        (tolvane.render, ("{}", "html")),
        (tolvane.render, ("[" * 200, "json")),
        (tolvane.sign_skill, (SKILL, "not base64")),
        (tolvane.verify_skill, (SKILL, bad_signature, PUBLIC)),
        (tolvane.verify_skill, (SKILL, signature, "AAAA")),
    ]
    # Skill folders: these release the interpreter while hashing.
    folder = {"SKILL.md": b"# Skill\n\nRun it.\n", "scripts/run.sh": b"x" * 300_000, "big.bin": bytes(1 << 20)}
    bundle_signature = tolvane.sign_bundle(folder, PRIVATE)
    changed = dict(folder, **{"scripts/run.sh": b"y"})
    calls += [
        (tolvane.hash_bundle, (folder,)),
        (tolvane.bundle_manifest, (folder, {"link": "big.bin"})),
        (tolvane.sign_bundle, (folder, PRIVATE, None, "comment")),
        (tolvane.verify_bundle, (folder, bundle_signature, PUBLIC)),
        (tolvane.verify_bundle, (changed, bundle_signature, PUBLIC)),
        (tolvane.bundle_report, (changed, bundle_signature, PUBLIC)),
        (tolvane.hash_bundle, ({"../x": b""},)),
        (tolvane.bundle_excluded, (["a.log", "b"], "*.log")),
        (tolvane.rules, ()),
        (tolvane.skill_rules, ()),
        (tolvane.lint_skill, ({"SKILL.md": s, "scripts/run.sh": s.encode()}, "demo")),
        (tolvane.lint_findings, (s, "doc.vyr")),
        (tolvane.import_to, ("<ul><li>" * 80 + "<p>Deep <b>text</b>", "html", "markdown")),
        (tolvane.import_to, ("> " * 50 + "*deep*\n", "markdown", "vyr")),
        (tolvane.import_to, ("x", "pdf", "md")),
    ]
    return calls


def fresh(value):
    """An equal str that is a new object, without a cached UTF-8 form."""
    if isinstance(value, str) and len(value) > 1:
        return value[:1] + value[1:]
    return value


def outcome(fn, args):
    try:
        return ("ok", fn(*args))
    except Exception as e:  # the exact type and message must match too
        return (type(e).__name__, str(e))


def test_sixteen_functions_from_eight_threads_agree_with_one_thread():
    calls = build_calls()
    assert {fn.__name__ for fn, _ in calls} | {"generate_keypair"} == set(tolvane.__all__)
    expected = [outcome(fn, args) for fn, args in calls]
    failures = []
    counts = [0] * THREADS
    start = threading.Barrier(THREADS)
    deadline = time.monotonic() + SECONDS

    def worker(index):
        rng = random.Random(index)
        order = list(range(len(calls)))
        start.wait()
        while time.monotonic() < deadline and not failures:
            rng.shuffle(order)
            for n, i in enumerate(order[:20]):
                fn, args = calls[i]
                got = outcome(fn, tuple(map(fresh, args)) if n % 2 else args)
                if got != expected[i]:
                    failures.append((fn.__name__, repr(args)[:80], got[0], expected[i][0]))
                counts[index] += 1
            private, public = tolvane.generate_keypair()
            signature = tolvane.sign_skill(SKILL, private)
            if not tolvane.verify_skill(SKILL, signature, public) or tolvane.verify_skill(SKILL, signature, PUBLIC):
                failures.append(("generate_keypair", private, public))
            counts[index] += 3

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[:5]
    assert all(c > 0 for c in counts)


def test_free_threaded_interpreter_keeps_the_lock_off_after_import():
    if not sysconfig.get_config_var("Py_GIL_DISABLED"):
        pytest.skip("not a free-threaded interpreter")
    assert not sys._is_gil_enabled()
