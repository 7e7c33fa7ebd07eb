"""vyr hash, keygen, sign, verify, export-skill and migrate-syntax: the skill
fingerprint, Ed25519 keys and signatures, SKILL.md export, and the rewrite of
legacy v1 sources."""

import os
import sys

import tolvane

from vyr_cli import io
from vyr_cli.commands import bundle


def register(sub):
    p = sub.add_parser("hash", help="print the SHA-256 content fingerprint of a skill")
    p.add_argument("file", metavar="FILE", help="VYR source file, or - for standard input")
    p.add_argument("-o", "--output", metavar="OUT", help="write to OUT (atomically) instead of standard output")
    p.set_defaults(run=run_hash)

    p = sub.add_parser(
        "keygen", help="generate an Ed25519 key pair",
        description="Writes the private key to KEYFILE (created with mode 0600) and the public key to "
        "KEYFILE.pub; neither may exist yet. With --stdout, writes no file and prints the private key, "
        "then the public key, one per line.")
    p.add_argument("keyfile", metavar="KEYFILE", nargs="?", help="where to write the private key")
    p.add_argument("--stdout", action="store_true", help="print both keys instead of writing files")
    p.set_defaults(run=run_keygen)

    p = sub.add_parser("sign", help="sign a skill with an Ed25519 private key; prints the Base64 signature")
    p.add_argument("file", metavar="FILE", help="VYR source file, or - for standard input")
    p.add_argument("--key", required=True, metavar="KEYFILE", help="file holding the Base64 private key")
    p.add_argument("-o", "--output", metavar="OUT", help="write the signature to OUT (atomically)")
    p.set_defaults(run=run_sign)

    p = sub.add_parser(
        "verify", help="check a skill's Ed25519 signature",
        description="Exit status 0 when the signature is valid for the skill and key, 1 when it is not.")
    p.add_argument("file", metavar="FILE", help="VYR source file, or - for standard input")
    p.add_argument("--signature", required=True, metavar="SIG", help="file holding the Base64 signature")
    p.add_argument("--public-key", required=True, metavar="KEYFILE", help="file holding the Base64 public key")
    p.set_defaults(run=run_verify)

    p = sub.add_parser("export-skill", help="write the skill of a VYR document as a SKILL.md file")
    p.add_argument("file", metavar="FILE", help="VYR source file, or - for standard input")
    p.add_argument("-o", "--output", metavar="OUT", help="write to OUT (atomically) instead of standard output")
    p.set_defaults(run=run_export_skill)

    p = sub.add_parser(
        "migrate-syntax", help="rewrite legacy v1 sources (@end) to v2 (@/name) in place",
        description="Rewrites each file in place, atomically and keeping its permissions; files that need "
        "no change are left untouched. A folder stands for every .vyr file below it; - reads standard "
        "input and writes standard output.")
    p.add_argument("paths", metavar="PATH", nargs="+", help="VYR source file, folder, or -")
    p.add_argument("--check", action="store_true",
                   help="change nothing; list the files that would change and exit 1 if there are any")
    p.add_argument("--stdout", action="store_true", help="print the migrated text instead of rewriting files")
    p.set_defaults(run=run_migrate)


# ------------------------------------------------------------ fingerprint and signatures


def run_hash(args):
    if bundle.handles(args):
        return bundle.run_hash(args)
    source = io.read_text(args.file)
    io.write_output(io.call(tolvane.hash_skill, source), args.output)


def run_export_skill(args):
    source = io.read_text(args.file)
    io.write_output(io.call(tolvane.export_skill_md, source), args.output)


def read_key(path):
    """A key or signature file: its Base64 text without surrounding line breaks or spaces."""
    return io.read_text(path).strip(" \t\r\n")


def run_sign(args):
    if bundle.handles(args):
        return bundle.run_sign(args)
    source = io.read_text(args.file)
    key = read_key(args.key)
    io.write_output(io.call(tolvane.sign_skill, source, key), args.output)


def run_verify(args):
    if bundle.handles(args):
        return bundle.run_verify(args)
    source = io.read_text(args.file)
    signature = read_key(args.signature)
    public_key = read_key(args.public_key)
    if io.call(tolvane.verify_skill, source, signature, public_key):
        print("valid")
        return io.EXIT_OK
    print("invalid: the signature does not match this skill and key")
    return io.EXIT_PROBLEMS


def create_exclusive(path, text, mode):
    """Creates `path` with `mode` (before any byte is written) and writes
    `text`; fails if anything already exists there, a symbolic link included."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0), mode)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        try:
            os.unlink(path)
        except OSError:
            pass
        raise


def run_keygen(args):
    if args.stdout and args.keyfile:
        raise io.CommandError("give either KEYFILE or --stdout, not both", io.EXIT_USAGE)
    if not args.stdout and not args.keyfile:
        raise io.CommandError("give KEYFILE to write the keys to, or --stdout to print them", io.EXIT_USAGE)
    private, public = io.call(tolvane.generate_keypair)
    if args.stdout:
        sys.stdout.write(private + "\n" + public + "\n")
        return io.EXIT_OK
    private_path, public_path = args.keyfile, args.keyfile + ".pub"
    for path in (private_path, public_path):
        if os.path.lexists(path):
            raise io.CommandError(f"{path} already exists; not overwriting it")
    try:
        create_exclusive(private_path, private + "\n", 0o600)
    except FileExistsError:
        raise io.CommandError(f"{private_path} already exists; not overwriting it") from None
    except OSError as e:
        raise io.CommandError(f"cannot write {private_path}: {e.strerror or e}") from None
    try:
        create_exclusive(public_path, public + "\n", 0o644)
    except OSError as e:
        os.unlink(private_path)
        if isinstance(e, FileExistsError):
            raise io.CommandError(f"{public_path} already exists; not overwriting it") from None
        raise io.CommandError(f"cannot write {public_path}: {e.strerror or e}") from None
    print(f"private key: {private_path}")
    print(f"public key: {public_path}")
    return io.EXIT_OK


# ------------------------------------------------------------ migration


def expand(paths):
    """Files to migrate, in order: folders stand for their .vyr files."""
    for path in paths:
        if path != "-" and os.path.isdir(path):
            found = []
            for folder, dirs, files in os.walk(path):
                dirs.sort()
                found.extend(os.path.join(folder, f) for f in sorted(files) if f.endswith(".vyr"))
            yield from found
        else:
            yield path


def surplus_end_lines(text):
    """1-based numbers of the "@end" lines that closed nothing and stayed."""
    return [n for n, line in enumerate(text.split("\n"), 1) if line.strip() == "@end"]


def write_exact(text):
    sys.stdout.flush()
    sys.stdout.buffer.write(text.encode("utf-8", "surrogatepass"))
    sys.stdout.buffer.flush()


def run_migrate(args):
    if args.check and args.stdout:
        raise io.CommandError("--check and --stdout exclude each other", io.EXIT_USAGE)
    if args.paths.count("-") > 1:
        raise io.CommandError("standard input can be read only once", io.EXIT_USAGE)
    status = io.EXIT_OK
    for path in expand(args.paths):
        try:
            source = io.read_text(path)
        except io.CommandError as e:
            print(f"vyr: error: {e}", file=sys.stderr)
            status = io.EXIT_INPUT
            continue
        migrated = tolvane.migrate_syntax(source)
        name = "standard input" if path == "-" else path
        for n in surplus_end_lines(migrated):
            print(f"vyr: warning: {name}: line {n}: \"@end\" closes no open block and was left as it is",
                  file=sys.stderr)
        if args.check:
            if migrated != source:
                print(f"would migrate {name}")
                if status == io.EXIT_OK:
                    status = io.EXIT_PROBLEMS
            continue
        if path == "-" or args.stdout:
            write_exact(migrated)
            continue
        if migrated == source:
            continue
        try:
            # Rewrite the file a symbolic link points to, not the link itself.
            io.write_file_atomic(os.path.realpath(path), migrated)
        except OSError as e:
            print(f"vyr: error: cannot write {path}: {e.strerror or e}", file=sys.stderr)
            status = io.EXIT_INPUT
            continue
        print(f"migrated {path}")
    return status
