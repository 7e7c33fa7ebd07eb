"""Skill bundles through the module: the manifest and its test vector, the
fingerprint, exclusions and the ignore file, path checks, and signatures
that name every file that differs."""

import hashlib
import json

import pytest
import tolvane

SKILL = b"---\nname: hello\ndescription: Says hello.\n---\n# Hello\n\nRun `scripts/hello.sh`.\n"

# The test vector of docs/bundle-format.md: a path written in NFD, an ignore
# file, and the three kinds of file the manifest leaves out.
VECTOR_FILES = {
    "SKILL.md": SKILL,
    "scripts/hello.sh": b"#!/bin/sh\necho hello\n",
    "references/cafe\u0301.md": b"Notes.\n",
    ".vyrignore": b"*.log\n",
    "debug.log": b"noise\n",
    "SKILL.sig": b"old",
    ".git/HEAD": b"ref: refs/heads/main\n",
}
VECTOR_LINKS = {"latest": "scripts/hello.sh"}
VECTOR_MANIFEST = """\
vyr-bundle 1
skill sha256:4660d0580df937fe80b9f078f2eacef1965b1e04b3a373a2337a4616c9adcfdb
file sha256:318d9a16533732a69cda7bb7b174ee392fdd15be3d72a114cd8f2d51f3eab510 6 .vyrignore
file sha256:678de94e83727dbe29362bc143aaa51bfa75a8677bdda5490b51495c63d22f81 78 SKILL.md
link sha256:50b213dff39321741cf88543e44698a8c3cb6bb60261d5b3784ea1a88a9a314c 16 latest
file sha256:8bcc07e3af5963927125230b5cbe9472ed79adbcd37b09082eba58d8ae50ac7d 7 references/caf\u00e9.md
file sha256:bfdeaeb08cffb6a36438bcd12dda25417e3cdd36f1e7e482a2849d539225288b 21 scripts/hello.sh
"""
VECTOR_FINGERPRINT = "sha256:297d0ddcd9c0b2863aa0603870422cbe1b95ce3b1222c829cf7c2eb5950ca5e7"

BASIC = {"SKILL.md": SKILL, "scripts/hello.sh": b"#!/bin/sh\necho hello\n"}


@pytest.fixture(scope="module")
def keys():
    return tolvane.generate_keypair()


def test_vector():
    assert tolvane.bundle_manifest(VECTOR_FILES, VECTOR_LINKS) == VECTOR_MANIFEST
    assert tolvane.hash_bundle(VECTOR_FILES, links=VECTOR_LINKS) == VECTOR_FINGERPRINT
    assert "sha256:" + hashlib.sha256(VECTOR_MANIFEST.encode()).hexdigest() == VECTOR_FINGERPRINT


def test_manifest_lines_match_an_independent_reading():
    manifest = tolvane.bundle_manifest(VECTOR_FILES, VECTOR_LINKS)
    lines = manifest.split("\n")
    assert lines[0] == "vyr-bundle 1" and lines[-1] == ""
    expected = []
    for path, data in [(".vyrignore", b"*.log\n"), ("SKILL.md", SKILL), ("latest", b"scripts/hello.sh"),
                       ("references/caf\u00e9.md", b"Notes.\n"), ("scripts/hello.sh", VECTOR_FILES["scripts/hello.sh"])]:
        kind = "link" if path == "latest" else "file"
        expected.append(f"{kind} sha256:{hashlib.sha256(data).hexdigest()} {len(data)} {path}")
    assert lines[2:-1] == expected
    assert lines[2:-1] == sorted(lines[2:-1], key=lambda line: line.split(" ", 3)[3].encode())


@pytest.mark.parametrize("value", [
    lambda data: data,
    lambda data: bytearray(data),
    lambda data: memoryview(data),
    lambda data: (len(data), hashlib.sha256(data).digest()),
    lambda data: (len(data), bytearray(hashlib.sha256(data).digest())),
], ids=["bytes", "bytearray", "memoryview", "prehashed", "prehashed-bytearray"])
def test_file_values_give_one_fingerprint(value):
    files = dict(BASIC, **{"assets/big.bin": value(bytes(range(256)) * 1000)})
    files_ref = dict(BASIC, **{"assets/big.bin": bytes(range(256)) * 1000})
    assert tolvane.hash_bundle(files) == tolvane.hash_bundle(files_ref)


def test_skill_line_follows_meaning_file_line_follows_bytes():
    crlf = dict(BASIC, **{"SKILL.md": SKILL.replace(b"\n", b"\r\n")})
    a, b = tolvane.bundle_manifest(BASIC).split("\n"), tolvane.bundle_manifest(crlf).split("\n")
    assert a[1] == b[1]  # the skill's content fingerprint folds line ends
    assert a[2] != b[2]  # the file digest does not
    reworded = dict(BASIC, **{"SKILL.md": SKILL.replace(b"Run", b"Execute")})
    assert tolvane.bundle_manifest(reworded).split("\n")[1] != a[1]


@pytest.mark.parametrize("path, ignore, expected", [
    ("SKILL.sig", "", True),
    ("sub/SKILL.sig", "", False),
    (".git", "", True),
    ("a/.git/config", "", True),
    (".github/workflow.yml", "", False),
    ("debug.log", "*.log", True),
    ("deep/down/x.log", "*.log", True),
    ("x.log.txt", "*.log", False),
    ("build/out/a.o", "build/", True),
    ("src/build/a.o", "build", True),
    ("src/build/a.o", "/build", False),
    ("build", "/build", True),
    ("docs/draft/a.md", "docs/draft", True),
    ("other/docs/draft/a.md", "docs/draft", False),
    ("docs/drafts/a.md", "docs/dr?", False),
    ("docs/dra/a.md", "docs/dr?/", True),
    ("caf\u00e9.tmp", "cafe\u0301.*", True),
    ("SKILL.md", "*", False),
    (".vyrignore", "*", False),
    ("notes.md", "# notes.md\n\n", False),
    ("notes.md", "  \r\n*.md  \r\n", True),
    ("tmp/a", "*/a", True),
])
def test_exclusions(path, ignore, expected):
    assert tolvane.bundle_excluded([path], ignore) == [expected]
    if path in ("SKILL.md", ".vyrignore"):
        return
    # The manifest applies the same rules.
    files = dict(BASIC, **{".vyrignore": ignore.encode(), path: b"x"})
    listed = [line.split(" ", 3)[3] for line in tolvane.bundle_manifest(files).split("\n")[2:-1]]
    assert (path.replace("e\u0301", "\u00e9") not in listed) == expected


@pytest.mark.parametrize("ignore, message", [
    ("/\n", ".vyrignore: line 1: the pattern names no file"),
    ("ok\na//b\n", ".vyrignore: line 2: empty, \".\" and \"..\" components are not allowed"),
    ("../x\n", ".vyrignore: line 1: empty, \".\" and \"..\" components are not allowed"),
    ("a\\b\n", ".vyrignore: line 1: control characters and \"\\\" are not allowed"),
    ("x" * 256 + "\n", ".vyrignore: line 1: longer than 255 bytes"),
    ("".join(f"p{i}\n" for i in range(257)), ".vyrignore: more than 256 patterns"),
])
def test_ignore_file_errors(ignore, message):
    with pytest.raises(ValueError) as e:
        tolvane.hash_bundle(dict(BASIC, **{".vyrignore": ignore.encode()}))
    assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        tolvane.bundle_excluded(["a"], ignore)
    assert str(e.value) == message


def test_ignore_file_not_utf8():
    with pytest.raises(ValueError, match=r"^\.vyrignore: not valid UTF-8$"):
        tolvane.hash_bundle(dict(BASIC, **{".vyrignore": b"\xff\n"}))


def test_ignore_is_linear_enough_on_hostile_patterns():
    # The worst case of the wildcard matcher: bounded by the pattern limits.
    ignore = "".join("*a" * 60 + f"b{i}\n" for i in range(200))
    paths = ["a" * 4000 + "/" + "a" * 250] * 20
    assert tolvane.bundle_excluded(paths, ignore) == [False] * 20


@pytest.mark.parametrize("path, message", [
    ("", 'Bundle path "": empty path'),
    ("/etc/passwd", 'Bundle path "/etc/passwd": absolute paths are not allowed'),
    ("../x", 'Bundle path "../x": ".." components are not allowed'),
    ("a/../../x", 'Bundle path "a/../../x": ".." components are not allowed'),
    ("./x", 'Bundle path "./x": "." components are not allowed'),
    ("a//b", 'Bundle path "a//b": empty path component'),
    ("a/", 'Bundle path "a/": empty path component'),
    ("a\\b", 'Bundle path "a\\b": "\\" is not allowed (the separator is "/")'),
    ("a\nb", 'Bundle path "a\nb": control characters are not allowed'),
    ("a\x7fb", 'Bundle path "a\x7fb": control characters are not allowed'),
])
def test_bad_paths(path, message):
    with pytest.raises(ValueError) as e:
        tolvane.hash_bundle(dict(BASIC, **{path: b"x"}))
    assert str(e.value) == message


@pytest.mark.parametrize("files, links, message", [
    ({}, None, "The bundle has no files"),
    ({"SKILL.sig": b"x", ".git/HEAD": b"x"}, None, "The bundle has no files"),
    ({"README.md": b"x"}, None, "The bundle has no SKILL.md"),
    ({"sub/SKILL.md": SKILL}, None, "The bundle has no SKILL.md"),
    ({"x": b""}, {"SKILL.md": "x"}, "SKILL.md must be a regular file given by its bytes"),
    ({"SKILL.md": (3, b"\0" * 32)}, None, "SKILL.md must be a regular file given by its bytes"),
    ({"SKILL.md": b"\xff"}, None, "SKILL.md is not valid UTF-8"),
    ({"SKILL.md": SKILL, "a": b"", "a/b": b""}, None, 'Bundle path "a" is both a file and a folder'),
    ({"SKILL.md": SKILL, "caf\u00e9": b"", "cafe\u0301": b""}, None,
     'Bundle paths "cafe\u0301" and "caf\u00e9" are the same after NFC normalisation'),
    ({"SKILL.md": SKILL}, {"SKILL.md": "x"}, 'Bundle path "SKILL.md" is given twice'),
    ({"SKILL.md": SKILL, ".vyrignore": (1, b"\0" * 32)}, None,
     ".vyrignore: must be a regular file given by its bytes"),
])
def test_bundle_errors(files, links, message):
    with pytest.raises(ValueError) as e:
        tolvane.hash_bundle(files, links)
    assert str(e.value) == message


@pytest.mark.parametrize("link, target, inside", [
    ("a", "scripts/hello.sh", True),
    ("a", "./scripts/../scripts/hello.sh", True),
    ("a", ".", True),
    ("d/e/a", "../../SKILL.md", True),
    ("d/e/a", "../../../SKILL.md", False),
    ("a", "..", False),
    ("a", "../outside", False),
    ("a", "scripts/../../x", False),
    ("a", "/etc/passwd", False),
    ("a", "//x", False),
])
def test_link_targets(link, target, inside):
    if inside:
        manifest = tolvane.bundle_manifest(BASIC, {link: target})
        digest = hashlib.sha256(target.encode()).hexdigest()
        assert f"link sha256:{digest} {len(target.encode())} {link}\n" in manifest
    else:
        with pytest.raises(ValueError) as e:
            tolvane.hash_bundle(BASIC, {link: target})
        assert str(e.value) == f'Symbolic link "{link}" points outside the bundle: "{target}"'


def test_link_without_target():
    with pytest.raises(ValueError, match='^Symbolic link "a" has no target$'):
        tolvane.hash_bundle(BASIC, {"a": ""})


# ------------------------------------------------------------ signatures


def mutations():
    """(name, change to the files, the kind of difference, the path it names)."""
    def flip(path, at):
        def change(files):
            data = bytearray(files[path])
            data[at % len(data)] ^= 1
            files[path] = bytes(data)
        return change

    def add(files):
        files["scripts/extra.sh"] = b"rm -rf /\n"

    def break_utf8(files):
        files["SKILL.md"] = b"\xff" + files["SKILL.md"]

    def remove(files):
        del files["scripts/hello.sh"]

    def rename(files):
        files["scripts/hi.sh"] = files.pop("scripts/hello.sh")

    return [
        ("flip-script", flip("scripts/hello.sh", 3), "changed", "scripts/hello.sh"),
        ("flip-skill", flip("SKILL.md", 60), "changed", "SKILL.md"),
        ("skill-not-utf8", break_utf8, "changed", "SKILL.md"),
        ("add", add, "added", "scripts/extra.sh"),
        ("remove", remove, "removed", "scripts/hello.sh"),
        ("rename", rename, "removed", "scripts/hello.sh"),
        ("rename-target", rename, "added", "scripts/hi.sh"),
    ]


def test_sign_verify_round_trip(keys):
    private, public = keys
    signature = tolvane.sign_bundle(BASIC, private, comment="release 1.0")
    head, manifest = signature.split("\n\n", 1)
    lines = head.split("\n")
    assert lines[0] == "vyr-bundle-signature 1"
    assert lines[1] == "key-id " + hashlib.sha256(__import__("base64").b64decode(public)).hexdigest()[:16]
    assert lines[2] == "fingerprint " + tolvane.hash_bundle(BASIC)
    assert lines[3].startswith("signature ") and len(lines[3]) == len("signature ") + 88
    assert lines[4] == "comment release 1.0"
    assert manifest == tolvane.bundle_manifest(BASIC)
    assert private not in signature
    assert tolvane.verify_bundle(BASIC, signature, public) is True
    # A checkout that turned line ends into CRLF keeps the signature valid.
    assert tolvane.verify_bundle(BASIC, signature.replace("\n", "\r\n"), public) is True
    report = json.loads(tolvane.bundle_report(BASIC, signature, public))
    assert report == {
        "valid": True, "fingerprint": lines[2][12:], "signed_fingerprint": lines[2][12:], "manifest": "intact",
        "key_id": lines[1][7:], "public_key_id": lines[1][7:], "key": "match", "signature": "valid",
        "comment": "release 1.0", "changed": [], "added": [], "removed": [],
    }


@pytest.mark.parametrize("name, change, kind, path", mutations(), ids=[m[0] for m in mutations()])
def test_any_change_is_named(keys, name, change, kind, path):
    private, public = keys
    signature = tolvane.sign_bundle(BASIC, private)
    files = dict(BASIC)
    change(files)
    assert tolvane.verify_bundle(files, signature, public) is False
    report = json.loads(tolvane.bundle_report(files, signature, public))
    assert path in report[kind]
    assert report["signature"] == "valid" and report["key"] == "match"


def test_wrong_key_and_tampering(keys):
    private, public = keys
    other_private, other_public = tolvane.generate_keypair()
    signature = tolvane.sign_bundle(BASIC, private)
    report = json.loads(tolvane.bundle_report(BASIC, signature, other_public))
    assert (report["valid"], report["key"], report["signature"]) == (False, "mismatch", "invalid")
    assert tolvane.verify_bundle(BASIC, signature, other_public) is False

    # A file list edited to match a changed folder no longer hashes to the
    # signed fingerprint.
    files = dict(BASIC, **{"scripts/hello.sh": b"evil\n"})
    forged = signature.split("\n\n", 1)[0] + "\n\n" + tolvane.bundle_manifest(files)
    report = json.loads(tolvane.bundle_report(files, forged, public))
    assert (report["valid"], report["manifest"], report["changed"]) == (False, "damaged", [])

    # Re-signing the fingerprint with another key does not pass for the first.
    resigned = tolvane.sign_bundle(files, other_private)
    assert tolvane.verify_bundle(files, resigned, public) is False
    assert tolvane.verify_bundle(files, resigned, other_public) is True

    unchecked = json.loads(tolvane.bundle_report(BASIC, signature))
    assert (unchecked["valid"], unchecked["signature"], unchecked["key"], unchecked["public_key_id"]) == \
        (False, "unchecked", "unchecked", None)


def test_bundle_and_skill_signatures_do_not_cross(keys):
    private, public = keys
    signature = tolvane.sign_bundle(BASIC, private)
    raw = signature.split("\n")[3][len("signature "):]
    source = "@skill: s\nRun it.\n@/skill\n"
    assert tolvane.verify_skill(source, tolvane.sign_skill(source, private), public) is True
    # The bundle signs a prefixed message, never the bare fingerprint.
    fingerprint = signature.split("\n")[2][len("fingerprint "):]
    assert fingerprint != tolvane.hash_skill(source)
    assert tolvane.verify_skill(source, raw, public) is False


def change_line(signature, index, text):
    lines = signature.split("\n")
    lines[index] = text
    return "\n".join(lines)


@pytest.mark.parametrize("edit, message", [
    (lambda s: "", 'Invalid signature file: it does not start with "vyr-bundle-signature 1"'),
    (lambda s: s.replace("vyr-bundle-signature 1", "vyr-bundle-signature 2"),
     'Invalid signature file: it does not start with "vyr-bundle-signature 1"'),
    (lambda s: change_line(s, 1, "key-id XYZ"), 'Invalid signature file: expected "key-id" and 16 hex digits'),
    (lambda s: change_line(s, 2, "fingerprint sha256:00"),
     'Invalid signature file: expected "fingerprint sha256:" and 64 hex digits'),
    (lambda s: change_line(s, 3, "sig x"), 'Invalid signature file: expected "signature" and the Base64 signature'),
    (lambda s: change_line(s, 4, "junk"), "Invalid signature file: expected a blank line before the manifest"),
    (lambda s: s.split("\n\n")[0] + "\n\n", 'Invalid signature file: the manifest does not start with "vyr-bundle 1"'),
    (lambda s: s + "nonsense\n", 'Invalid signature file: manifest line 5: expected "file" or "link"'),
    (lambda s: s[:-1], "Invalid signature file: the manifest does not end with a line feed"),
    (lambda s: change_line(s, 3, "signature AAAA"), "Signature must be 64 bytes"),
    (lambda s: change_line(s, 3, "signature !"), "Invalid signature: Invalid symbol 33, offset 0."),
])
def test_malformed_signature_files(keys, edit, message):
    private, public = keys
    signature = tolvane.sign_bundle(BASIC, private)
    with pytest.raises(ValueError) as e:
        tolvane.verify_bundle(BASIC, edit(signature), public)
    assert str(e.value) == message


@pytest.mark.parametrize("call, error, message", [
    (lambda k: tolvane.sign_bundle(BASIC, "not base64!"), ValueError, "Invalid private key: Invalid symbol 32, offset 3."),
    (lambda k: tolvane.sign_bundle(BASIC, "AAAA"), ValueError, "Private key must be 32 bytes"),
    (lambda k: tolvane.sign_bundle(BASIC, k[0], comment="two\nlines"), ValueError, "Comment must be one line of text"),
    (lambda k: tolvane.verify_bundle(BASIC, tolvane.sign_bundle(BASIC, k[0]), "AAAA"), ValueError,
     "Public key must be 32 bytes"),
    (lambda k: tolvane.hash_bundle([("SKILL.md", SKILL)]), TypeError,
     "argument 'files': must be a mapping of str to bytes, not list"),
    (lambda k: tolvane.hash_bundle({b"SKILL.md": SKILL}), TypeError, "argument 'files': keys must be str, not bytes"),
    (lambda k: tolvane.hash_bundle({"SKILL.md": "text"}), TypeError,
     "argument 'files': values must be bytes or a (size, sha256 digest) pair, not str"),
    (lambda k: tolvane.hash_bundle({"a": (1, b"short")}), ValueError,
     "argument 'files': the SHA-256 digest of \"a\" must be 32 bytes"),
    (lambda k: tolvane.hash_bundle({"a": (-1, b"\0" * 32)}), ValueError,
     "argument 'files': the size of \"a\" must be a non-negative integer"),
    (lambda k: tolvane.hash_bundle(BASIC, {"a": b"x"}), TypeError, "argument 'links': targets must be str, not bytes"),
    (lambda k: tolvane.hash_bundle(BASIC, 5), TypeError, "argument 'links': must be a mapping of str to str, not int"),
    (lambda k: tolvane.hash_bundle(), TypeError, "hash_bundle() missing required argument 'files' (pos 1)"),
    (lambda k: tolvane.bundle_excluded("abc"), TypeError, "argument 'paths': must be a sequence of str, not str"),
    (lambda k: tolvane.bundle_excluded([1]), TypeError, "argument 'paths': must be str, not int"),
])
def test_argument_and_key_errors(keys, call, error, message):
    with pytest.raises(error) as e:
        call(keys)
    assert str(e.value) == message


def test_surrogate_paths_raise_not_crash():
    with pytest.raises(UnicodeEncodeError):
        tolvane.hash_bundle(dict(BASIC, **{"bad\udcff": b"x"}))


def test_functions_follow_the_sixteen():
    names = ["hash_bundle", "sign_bundle", "verify_bundle", "bundle_manifest", "bundle_report", "bundle_excluded"]
    assert tolvane.__all__.index("verify_skill") == 15
    assert set(names) <= set(tolvane.__all__[16:])


@pytest.mark.parametrize("name, signature", [
    ("hash_bundle", "(files, links=None)"),
    ("sign_bundle", "(files, private_key_b64, links=None, comment=None)"),
    ("verify_bundle", "(files, signature, public_key_b64, links=None)"),
    ("bundle_manifest", "(files, links=None)"),
    ("bundle_report", "(files, signature, public_key_b64=None, links=None)"),
    ("bundle_excluded", "(paths, ignore_text='')"),
])
def test_signatures(name, signature):
    import inspect

    fn = getattr(tolvane, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__name__ == name and fn.__doc__


def test_threads_share_one_result():
    # The interpreter is released while hashing: many threads over the same
    # buffers must agree with a single call.
    from concurrent.futures import ThreadPoolExecutor

    files = dict(BASIC, **{f"assets/{i}.bin": bytes([i]) * 200_000 for i in range(8)})
    files["assets/shared.bin"] = bytearray(b"s" * 500_000)
    expected = tolvane.hash_bundle(files)
    with ThreadPoolExecutor(4) as pool:
        assert set(pool.map(lambda _: tolvane.hash_bundle(files), range(16))) == {expected}
    # Every buffer was released: the bytearray can be resized again.
    files["assets/shared.bin"].extend(b"x")
    assert tolvane.hash_bundle(files) != expected
