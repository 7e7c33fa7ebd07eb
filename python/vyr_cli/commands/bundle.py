"""Skill folders as one unit: `vyr hash DIR`, `vyr sign DIR`, `vyr verify
DIR` (reached through the file commands when their input is a folder) and
`vyr lock`. This module walks the folder and streams every file through
SHA-256 with a fixed buffer; the module's bundle functions build the
manifest, the fingerprint and the signature file from the digests, so a
folder of any size is read once and never held in memory."""

import base64
import binascii
import hashlib
import json
import os
import stat

import tolvane

from vyr_cli import io, skill_files
from vyr_cli.keys import read_key

from vyr_cli.skill_files import IGNORE_FILE, SIGNATURE_FILE, SKILL_FILE
# Large enough that the hash, not the system calls, sets the pace; small
# enough that a 2 GB file costs no more memory than a 2 KB one.
CHUNK = 1 << 20


def register(sub):
    # The file commands take a folder too; their options for folders are
    # added here so that skill.py keeps only its own.
    p = sub.choices["hash"]
    p.add_argument("--manifest", action="store_true",
                   help="for a skill folder: print the canonical manifest instead of the fingerprint")

    p = sub.choices["sign"]
    p.add_argument("--comment", metavar="TEXT",
                   help="for a skill folder: an untrusted one-line comment stored in SKILL.sig")

    p = sub.choices["verify"]
    for action in p._actions:
        if "--signature" in action.option_strings or "--public-key" in action.option_strings:
            action.required = False
    p.add_argument("--trusted-keys", metavar="KEYDIR",
                   help="for a skill folder: look the signer's key up by its id among KEYDIR/*.pub")

    p = sub.add_parser(
        "lock", help="record, check or refresh the fingerprints of installed skill folders",
        description="vyr lock DIR... writes a lock file (JSON: each folder's name, fingerprint and per-file "
        "digests) to -o FILE or standard output. vyr lock --verify LOCK reports every folder that drifted, "
        "file by file, and exits 1 if one did. vyr lock --update LOCK [DIR...] rewrites LOCK from the "
        "folders as they are now, adding any DIR given.")
    p.add_argument("paths", metavar="PATH", nargs="*", help="skill folders; with --verify or --update, the lock file "
                   "first")
    p.add_argument("--verify", action="store_true", help="check the folders of a lock file")
    p.add_argument("--update", action="store_true", help="rewrite a lock file from its folders as they are now")
    p.add_argument("-o", "--output", metavar="OUT", help="write the lock file to OUT (atomically)")
    p.set_defaults(run=run_lock)


def handles(args):
    """Whether a hash, sign or verify command is about a skill folder. For a
    file, refuses the options that only a folder takes."""
    if args.file != "-" and os.path.isdir(args.file):
        return True
    for option, given in (("--manifest", getattr(args, "manifest", False)),
                          ("--comment", getattr(args, "comment", None) is not None),
                          ("--trusted-keys", getattr(args, "trusted_keys", None) is not None)):
        if given:
            raise io.CommandError(f"{option} applies to skill folders only", io.EXIT_USAGE)
    if hasattr(args, "public_key") and (args.signature is None or args.public_key is None):
        raise io.CommandError("verifying a file needs --signature and --public-key", io.EXIT_USAGE)
    return False


# ------------------------------------------------------------ walking a folder


def hash_file(path, rel, expected_size, chunk=CHUNK):
    """(size, SHA-256 digest) of a regular file, read in chunks of `chunk`
    bytes. The file must still be the regular file the walk saw, and hold
    exactly `expected_size` bytes from the first read to the last."""
    flags = os.O_RDONLY | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NONBLOCK", 0)
    try:
        fd = os.open(path, flags)
    except OSError as e:
        raise io.CommandError(f"cannot read {rel}: {e.strerror or e}") from None
    with open(fd, "rb", buffering=0) as f:
        before = os.fstat(fd)
        if not stat.S_ISREG(before.st_mode):
            raise io.CommandError(f"{rel} changed while being hashed (no longer a regular file)")
        digest = hashlib.sha256()
        buffer = bytearray(chunk)
        view = memoryview(buffer)
        total = 0
        # One byte past the expected size is enough to tell a file that
        # grew, and keeps a file that grows forever (a busy log) from
        # holding the walk.
        limit = expected_size + 1
        try:
            while total < limit:
                n = f.readinto(view[:min(chunk, limit - total)])
                if not n:
                    break
                digest.update(view[:n])
                total += n
        except OSError as e:
            raise io.CommandError(f"cannot read {rel}: {e.strerror or e}") from None
        after = os.fstat(fd)
    if total != expected_size or after.st_size != total or after.st_mtime_ns != before.st_mtime_ns:
        got = f"read {total}" if total <= expected_size else "found more"
        raise io.CommandError(f"{rel} changed while being hashed (expected {expected_size} bytes, {got})")
    return total, digest.digest()


def _link_target(root_real, path, rel):
    try:
        target = os.readlink(path)
    except OSError as e:
        raise io.CommandError(f"cannot read the symbolic link {rel}: {e.strerror or e}") from None
    real = os.path.realpath(path)
    inside = real == root_real or real.startswith(root_real.rstrip(os.sep) + os.sep)
    if os.path.isabs(target) or not inside:
        raise io.CommandError(f"symbolic link {rel} points outside the skill folder ({target}); "
                              "links are never followed")
    try:
        target.encode("utf-8")
    except UnicodeEncodeError:
        raise io.CommandError(f"symbolic link {rel} has a target that is not UTF-8") from None
    return target


def collect(root):
    """The files and links of a skill folder, as hash_bundle takes them:
    SKILL.md and the ignore file by their bytes, every other file by its
    size and digest."""
    root_real = os.path.realpath(root)
    ignore_text = skill_files.ignore_text(root)
    files, links = {}, {}
    for rel, entry, st in skill_files.walk(root, manifest=True, ignore=ignore_text):
        mode = st.st_mode
        if stat.S_ISLNK(mode):
            links[rel] = _link_target(root_real, entry.path, rel)
        elif stat.S_ISREG(mode):
            if rel in (SKILL_FILE, IGNORE_FILE):
                files[rel] = skill_files.read_small(entry.path, rel)
            else:
                files[rel] = hash_file(entry.path, rel, st.st_size)
        else:
            raise io.CommandError(f"{rel} is a {skill_files.special_kind(mode)}; a skill folder holds only regular "
                                  "files, folders and symbolic links")
    if not files and not links:
        raise io.CommandError(f"{root} is empty: no files to hash")
    if not isinstance(files.get(SKILL_FILE), bytes):
        raise io.CommandError(f"{root} has no {SKILL_FILE}" if SKILL_FILE not in links
                              else f"{SKILL_FILE} in {root} must be a regular file, not a symbolic link")
    return files, links


def parse_manifest(text):
    """{path: {"kind", "sha256", "size"}} from manifest text."""
    out = {}
    for line in text.split("\n")[2:]:
        if not line:
            continue
        kind, digest, size, path = line.split(" ", 3)
        out[path] = {"kind": kind, "sha256": digest[len("sha256:"):], "size": int(size)}
    return out


def fingerprint_of(manifest):
    return "sha256:" + hashlib.sha256(manifest.encode("utf-8")).hexdigest()


# ------------------------------------------------------------ hash, sign, verify


def run_hash(args):
    files, links = collect(args.file)
    if args.manifest:
        io.write_output(io.call(tolvane.bundle_manifest, files, links), args.output)
    else:
        io.write_output(io.call(tolvane.hash_bundle, files, links), args.output)
    return io.EXIT_OK


def run_sign(args):
    key = read_key(args.key, "private")
    files, links = collect(args.file)
    signature = io.call(tolvane.sign_bundle, files, key, links, args.comment)
    out = args.output or os.path.join(args.file, SIGNATURE_FILE)
    try:
        io.write_file_atomic(out, signature)
    except OSError as e:
        raise io.CommandError(f"cannot write {out}: {e.strerror or e}") from None
    header = dict(line.split(" ", 1) for line in signature.split("\n\n", 1)[0].split("\n")[1:])
    print(f"signed {args.file}: {header['fingerprint']} (key {header['key-id']}) -> {out}")
    return io.EXIT_OK


def key_id(public_key_b64):
    """The id a signature file names a key by, or None for text that is no key."""
    try:
        raw = base64.b64decode(public_key_b64, validate=True)
    except (binascii.Error, ValueError):
        return None
    return hashlib.sha256(raw).hexdigest()[:16] if len(raw) == 32 else None


def _trusted_key(folder, wanted):
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".pub"))
    except OSError as e:
        raise io.CommandError(f"cannot read {folder}: {e.strerror or e}") from None
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            continue
        try:
            key = read_key(path, "public")
        except io.CommandError:
            continue  # not a public key file: not the one looked for
        if key_id(key) == wanted:
            return key, path
    return None, None


def run_verify(args):
    if args.public_key and args.trusted_keys:
        raise io.CommandError("give either --public-key or --trusted-keys, not both", io.EXIT_USAGE)
    if not args.public_key and not args.trusted_keys:
        raise io.CommandError("give --public-key KEYFILE or --trusted-keys KEYDIR", io.EXIT_USAGE)
    signature_path = args.signature or os.path.join(args.file, SIGNATURE_FILE)
    signature = io.read_text(signature_path)
    files, links = collect(args.file)
    if args.public_key:
        key = read_key(args.public_key, "public")
    else:
        unchecked = json.loads(io.call(tolvane.bundle_report, files, signature, None, links))
        key, _ = _trusted_key(args.trusted_keys, unchecked["key_id"])
        if key is None:
            _print_report(args.file, unchecked, f"key: no key in {args.trusted_keys} has id {unchecked['key_id']}")
            return io.EXIT_PROBLEMS
    report = json.loads(io.call(tolvane.bundle_report, files, signature, key, links))
    _print_report(args.file, report)
    return io.EXIT_OK if report["valid"] else io.EXIT_PROBLEMS


def _print_report(folder, report, key_problem=None):
    if report["valid"]:
        print(f"valid: {folder} ({report['fingerprint']}, key {report['key_id']})")
        return
    print(f"invalid: {folder}")
    for kind in ("changed", "added", "removed"):
        for path in report[kind]:
            print(f"  {kind}: {path}")
    if report["manifest"] != "intact":
        print(f"  manifest: the file list in {SIGNATURE_FILE} does not match its signed fingerprint")
    if key_problem:
        print(f"  {key_problem}")
    elif report["key"] == "mismatch":
        print(f"  key: signed by key {report['key_id']}, not by the given key {report['public_key_id']}")
    if report["signature"] == "invalid":
        print("  signature: does not match the signed fingerprint and key")


# ------------------------------------------------------------ lock files


def _skill_name(skill_md, folder):
    try:
        pairs = json.loads(tolvane.import_skill_md(skill_md.decode("utf-8")))["kind"]["attrs"]["pairs"]
        name = pairs.get("name")
        # The importer's stand-in for a skill without a name or title says
        # less than the folder's own name.
        if isinstance(name, str) and name.strip() and name != "Untitled Skill":
            return name.strip()
    except (ValueError, KeyError, TypeError):
        pass
    return os.path.basename(os.path.normpath(folder))


def lock_entry(folder, base):
    files, links = collect(folder)
    manifest = io.call(tolvane.bundle_manifest, files, links)
    rel = os.path.relpath(folder, base).replace(os.sep, "/")
    return {"name": _skill_name(files[SKILL_FILE], folder), "path": rel, "fingerprint": fingerprint_of(manifest),
            "files": parse_manifest(manifest)}


def _lock_text(entries):
    return json.dumps({"version": 1, "skills": entries}, indent=2, ensure_ascii=False) + "\n"


def _read_lock(path):
    try:
        lock = json.loads(io.read_text(path))
        entries = lock["skills"]
        if lock.get("version") != 1 or not isinstance(entries, list):
            raise ValueError
        for e in entries:
            if not (isinstance(e["path"], str) and isinstance(e["fingerprint"], str) and isinstance(e["files"], dict)):
                raise ValueError
    except (ValueError, KeyError, TypeError):
        raise io.CommandError(f"{path} is not a version 1 lock file") from None
    return entries


def file_diff(old, new):
    """(changed, added, removed) paths between two per-file digest maps."""
    changed = sorted(p for p in old if p in new and old[p] != new[p])
    added = sorted(p for p in new if p not in old)
    removed = sorted(p for p in old if p not in new)
    return changed, added, removed


def run_lock(args):
    if args.verify and args.update:
        raise io.CommandError("--verify and --update exclude each other", io.EXIT_USAGE)
    if args.verify or args.update:
        if not args.paths:
            raise io.CommandError("give the lock file to " + ("check" if args.verify else "update"), io.EXIT_USAGE)
        if args.output:
            raise io.CommandError("-o goes with writing a new lock file; --update rewrites its own", io.EXIT_USAGE)
        if args.verify and len(args.paths) > 1:
            raise io.CommandError("--verify takes one lock file", io.EXIT_USAGE)
        return _verify_lock(args.paths[0]) if args.verify else _update_lock(args.paths[0], args.paths[1:])
    if not args.paths:
        raise io.CommandError("give the skill folders to lock", io.EXIT_USAGE)
    for folder in args.paths:
        if not os.path.isdir(folder):
            raise io.CommandError(f"{folder} is not a folder")
    base = os.path.dirname(os.path.abspath(args.output)) if args.output and args.output != "-" else os.getcwd()
    entries = [lock_entry(folder, base) for folder in args.paths]
    io.write_output(_lock_text(entries), args.output)
    return io.EXIT_OK


def _verify_lock(path):
    base = os.path.dirname(os.path.abspath(path))
    drifted = 0
    for entry in _read_lock(path):
        folder = os.path.join(base, entry["path"])
        label = f"{entry.get('name', entry['path'])} ({entry['path']})"
        if not os.path.isdir(folder):
            print(f"drift: {label}: the folder is missing")
            drifted += 1
            continue
        now = lock_entry(folder, base)
        if now["fingerprint"] == entry["fingerprint"]:
            print(f"ok: {label}")
            continue
        drifted += 1
        changed, added, removed = file_diff(entry["files"], now["files"])
        print(f"drift: {label}: {len(changed)} changed, {len(added)} added, {len(removed)} removed")
        for kind, paths in (("changed", changed), ("added", added), ("removed", removed)):
            for p in paths:
                print(f"  {kind}: {p}")
    return io.EXIT_PROBLEMS if drifted else io.EXIT_OK


def _update_lock(path, new_folders):
    base = os.path.dirname(os.path.abspath(path))
    entries = _read_lock(path)
    known = {os.path.normpath(os.path.join(base, e["path"])) for e in entries}
    updated = []
    for entry in entries:
        folder = os.path.join(base, entry["path"])
        if not os.path.isdir(folder):
            print(f"dropped: {entry['path']} (the folder is missing)")
            continue
        now = lock_entry(folder, base)
        if now["fingerprint"] != entry["fingerprint"]:
            print(f"updated: {now['name']} ({now['path']})")
        updated.append(now)
    for folder in new_folders:
        if not os.path.isdir(folder):
            raise io.CommandError(f"{folder} is not a folder")
        if os.path.normpath(os.path.abspath(folder)) in known:
            continue
        now = lock_entry(folder, base)
        print(f"added: {now['name']} ({now['path']})")
        updated.append(now)
    try:
        io.write_file_atomic(path, _lock_text(updated))
    except OSError as e:
        raise io.CommandError(f"cannot write {path}: {e.strerror or e}") from None
    return io.EXIT_OK
