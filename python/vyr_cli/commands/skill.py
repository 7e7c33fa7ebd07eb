"""vyr hash, keygen, sign, verify, export-skill and migrate-syntax: the skill
fingerprint, Ed25519 keys and signatures, SKILL.md export, and the rewrite of
legacy v1 sources."""

import os

import tolvane

from vyr_cli import io, legacy, parallel
from vyr_cli.keys import KEY_LABELS, read_key
from vyr_cli.commands import bundle



def register(sub):
    p = sub.add_parser("hash", help="print the SHA-256 content fingerprint of a skill")
    io.add_io_args(p, skills=True)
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
    io.add_io_args(p, skills=True)
    p.add_argument("--key", required=True, metavar="KEYFILE", help="file holding the private key")
    p.set_defaults(run=run_sign)

    p = sub.add_parser(
        "verify", help="check a skill's Ed25519 signature",
        description="Exit status 0 when the signature is valid for the skill and key, 1 when it is not.")
    io.add_io_args(p, output=False, skills=True)
    p.add_argument("--signature", required=True, metavar="SIG", help="file holding the Base64 signature")
    p.add_argument("--public-key", required=True, metavar="KEYFILE", help="file holding the public key")
    p.set_defaults(run=run_verify)

    p = sub.add_parser("export-skill", help="write the skill of a VYR document as a SKILL.md file")
    io.add_io_args(p, skills=True)
    p.set_defaults(run=run_export_skill)

    p = sub.add_parser(
        "migrate-syntax", help="rewrite legacy v1 sources (@end) to v2 (@/name) in place",
        description="Rewrites each file in place (the file a symbolic link points to), keeping its "
        "permissions and hard links; files that need no change are left untouched. A folder stands for "
        "every .vyr file below it; - reads standard input and writes standard output.")
    io.add_io_args(p, many=True, output=False, metavar="PATH")
    parallel.add_arguments(p)
    p.add_argument("--check", action="store_true",
                   help="change nothing; list the files that would change and exit 1 if there are any")
    p.add_argument("--stdout", action="store_true", help="print the migrated text instead of rewriting files")
    p.set_defaults(run=run_migrate)


# ------------------------------------------------------------ fingerprint and signatures


def run_hash(args):
    if bundle.handles(args):
        return bundle.run_hash(args)
    source = io.single_source(args.file)
    io.write_output(io.call(tolvane.hash_skill, source, source=(args.file, source)), args.output)


def run_export_skill(args):
    source = io.single_source(args.file)
    io.write_output(io.call(tolvane.export_skill_md, source, source=(args.file, source)), args.output)


def run_sign(args):
    if bundle.handles(args):
        return bundle.run_sign(args)
    source = io.single_source(args.file)
    key = read_key(args.key, "private")
    io.write_output(io.call(tolvane.sign_skill, source, key, source=(args.file, source)), args.output)


def run_verify(args):
    if bundle.handles(args):
        return bundle.run_verify(args)
    source = io.single_source(args.file)
    signature = read_key(args.signature)
    public_key = read_key(args.public_key, "public")
    if io.call(tolvane.verify_skill, source, signature, public_key, source=(args.file, source)):
        io.say("valid")
        return io.EXIT_OK
    io.say("invalid: the signature does not match this skill and key")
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
        io.write_stdout((private, "\n", public, "\n"))
        return io.EXIT_OK
    private_path, public_path = args.keyfile, args.keyfile + ".pub"
    for path in (private_path, public_path):
        if os.path.lexists(path):
            raise io.CommandError(f"{path} already exists; not overwriting it")
    try:
        create_exclusive(private_path, f"{KEY_LABELS['private']}\n{private}\n", 0o600)
    except FileExistsError:
        raise io.CommandError(f"{private_path} already exists; not overwriting it") from None
    except OSError as e:
        raise io.CommandError(f"cannot write {private_path}: {e.strerror or e}") from None
    try:
        create_exclusive(public_path, f"{KEY_LABELS['public']}\n{public}\n", 0o644)
    except OSError as e:
        os.unlink(private_path)
        if isinstance(e, FileExistsError):
            raise io.CommandError(f"{public_path} already exists; not overwriting it") from None
        raise io.CommandError(f"cannot write {public_path}: {e.strerror or e}") from None
    io.say(f"private key: {private_path}")
    io.say(f"public key: {public_path}")
    return io.EXIT_OK


# ------------------------------------------------------------ migration


def run_migrate(args):
    if args.check and args.stdout:
        raise io.CommandError("--check and --stdout exclude each other", io.EXIT_USAGE)
    status = io.EXIT_OK
    for path, name, source, had_bom, migrated in io.each_source(args.files, tolvane.migrate_syntax, args.jobs,
                                                                 args.quiet):
        if source is None:
            status = io.EXIT_INPUT
            continue
        for n, offset in legacy.surplus_end_lines(migrated):
            io.warn(f"{name}: {legacy.advice(migrated, n, offset)}", "warning")
        if args.check:
            if migrated != source:
                io.say(f"would migrate {name}")
                if status == io.EXIT_OK:
                    status = io.EXIT_PROBLEMS
            continue
        if path == io.STDIN or args.stdout:
            io.write_stdout([migrated])
            continue
        if migrated == source:
            continue
        try:
            io.rewrite_in_place(path, migrated, keep_bom=had_bom)
        except OSError as e:
            io.warn(f"cannot write {path}: {e.strerror or e}")
            status = io.EXIT_INPUT
            continue
        io.say(f"migrated {path}")
    return status
