"""Skill operations: fingerprint, signing and verification of a typical 5 KB
skill, beside PyNaCl doing only the cryptographic work on the 71-byte
fingerprint (so the cost of parsing, hashing and our own layers shows), and
SKILL.md import and export throughput.

    make dev && pip install -r bench/requirements-skill.txt
    PYTHONPATH=build/dev:python python3 bench/bench_skill.py [--corpus DIR]

The import figure reads the real SKILL.md corpus (shared/corpora/skills, or
VYR_CORPORA/skills) when it is there, and a synthetic set otherwise.
"""

import argparse
import base64
import os
import pathlib
import time

import tolvane

try:
    import nacl.signing
except ImportError:  # the comparison is optional
    nacl = None


def typical_skill(target=5000):
    """A skill of about `target` bytes: a description, preconditions, numbered
    steps with inline code and links, checks and a fallback."""
    parts = [
        '@skill[name=deploy-web, version="1.2.0", description="Deploy the web service"]: Deploy the web service',
        "Ship a tested build to staging and confirm it is healthy before anyone is told it is live.",
        "@precondition: Access",
        "You hold a valid `kubectl` context for the staging cluster and read access to the registry.",
    ]
    n = 0
    while sum(len(p) + 1 for p in parts) < target - 300:
        n += 1
        parts += [
            f"@step[order={n}]: Stage {n}",
            f"Run `make stage-{n}` and keep the tag it prints; see [the runbook](https://example.org/runbook#{n}).",
            f"If stage {n} fails, read the *last* fifty lines of the log and **stop** before going on.",
        ]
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


def rate(fn, min_time=0.5):
    """Calls per second: the best of three runs of at least `min_time` s."""
    best = 0.0
    for _ in range(3):
        calls, start = 0, time.perf_counter()
        while True:
            fn()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = max(best, calls / elapsed)
    return best


def throughput(fn, texts, min_time=1.0):
    """MB/s (10^6 bytes) of UTF-8 input over `texts`, best of three passes."""
    size = sum(len(t.encode()) for t in texts)
    best = 0.0
    for _ in range(3):
        passes, start = 0, time.perf_counter()
        while True:
            for t in texts:
                fn(t)
            passes += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = max(best, size * passes / elapsed / 1e6)
    return best, size


def corpus_texts(folder):
    if folder is None:
        for c in (os.environ.get("VYR_CORPORA"), pathlib.Path(__file__).resolve().parents[2] / "shared" / "corpora",
                  "/work/shared/corpora"):
            if c and pathlib.Path(c, "skills").is_dir():
                folder = pathlib.Path(c, "skills")
                break
    if folder is None:
        return None
    return [p.read_text(encoding="utf-8") for p in sorted(pathlib.Path(folder).glob("*.md"))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--corpus", type=pathlib.Path, help="folder of SKILL.md files for the import figure")
    args = ap.parse_args()

    source = typical_skill()
    private, public = tolvane.generate_keypair()
    signature = tolvane.sign_skill(source, private)
    fingerprint = tolvane.hash_skill(source).encode()
    assert tolvane.verify_skill(source, signature, public)
    print(f"typical skill: {len(source.encode())} bytes, fingerprint {len(fingerprint)} bytes")
    print()
    print(f"{'operation':<44}{'ops/s':>12}")

    rows = [
        ("tolvane.hash_skill (parse + fingerprint)", lambda: tolvane.hash_skill(source)),
        ("tolvane.sign_skill (parse + hash + sign)", lambda: tolvane.sign_skill(source, private)),
        ("tolvane.verify_skill (parse + hash + verify)", lambda: tolvane.verify_skill(source, signature, public)),
        ("tolvane.generate_keypair", tolvane.generate_keypair),
    ]
    if nacl is not None:
        seed = base64.b64decode(private)
        raw_sig = base64.b64decode(signature)
        verify_key = nacl.signing.VerifyKey(base64.b64decode(public))
        rows += [
            ("PyNaCl: key from seed + sign fingerprint", lambda: nacl.signing.SigningKey(seed).sign(fingerprint)),
            ("PyNaCl: verify fingerprint", lambda: verify_key.verify(fingerprint, raw_sig)),
        ]
    for name, fn in rows:
        print(f"{name:<44}{rate(fn):>12,.0f}")
    if nacl is None:
        print("(PyNaCl not installed: pip install -r bench/requirements-skill.txt for the comparison)")

    print()
    print(f"{'throughput':<44}{'MB/s':>12}{'input':>14}")
    texts = corpus_texts(args.corpus)
    label = "import_skill_md, real corpus"
    if not texts:
        texts = [tolvane.export_skill_md(typical_skill(5000 + 500 * i)) for i in range(50)]
        label = "import_skill_md, synthetic SKILL.md files"
    mbs, size = throughput(tolvane.import_skill_md, texts)
    print(f"{label + f' ({len(texts)} files)':<44}{mbs:>12.1f}{size:>12,} B")
    skills = [typical_skill(5000 + 500 * i) for i in range(50)]
    mbs, size = throughput(tolvane.export_skill_md, skills)
    print(f"{'export_skill_md (parse + export), 50 skills':<44}{mbs:>12.1f}{size:>12,} B")
    big = typical_skill(2_000_000)
    mbs, size = throughput(tolvane.export_skill_md, [big])
    print(f"{'export_skill_md, one 2 MB skill':<44}{mbs:>12.1f}{size:>12,} B")
    big_md = tolvane.export_skill_md(big)
    mbs, size = throughput(tolvane.import_skill_md, [big_md])
    print(f"{'import_skill_md, one 2 MB SKILL.md':<44}{mbs:>12.1f}{size:>12,} B")


if __name__ == "__main__":
    main()
