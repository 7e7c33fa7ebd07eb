"""Key files: what `vyr keygen` writes and every command that takes a key
reads."""

from vyr_cli import io

# The first line of each key file that keygen writes says what the file holds,
# so that a public key given where the private one is needed is refused
# rather than used as a seed. Bare Base64 files, as earlier releases wrote
# them, still read.
KEY_LABELS = {"private": "# vyr Ed25519 private key", "public": "# vyr Ed25519 public key"}


def read_key(path, kind=None):
    """The Base64 text of a key file (`kind` "private" or "public") or of a
    signature file (`kind` None). A labelled key file of the other kind is
    refused, as is a bare file named *.pub where the private key is needed."""
    lines = [line.strip(" \t\r") for line in io.read_text(path).split("\n")]
    lines = [line for line in lines if line]
    holds = None
    if lines and lines[0].startswith("#"):
        holds = next((k for k, label in KEY_LABELS.items() if lines[0].lower() == label.lower()), None)
        if holds is None:
            raise io.CommandError(f"{path} is not a key file of vyr keygen (its first line is {lines[0]!r})")
        lines = lines[1:]
    elif kind == "private" and path.endswith(".pub"):
        holds = "public"
    if kind is None and holds is not None:
        raise io.CommandError(f"{path} holds a {holds} key, not a signature")
    if kind is not None and holds is not None and holds != kind:
        needed = "signing needs the private key" if kind == "private" else "verifying needs the public key"
        raise io.CommandError(f"{path} holds the {holds} key; {needed}"
                              + (" (the key file without .pub)" if kind == "private" else " (the .pub file)"))
    if not lines:
        raise io.CommandError(f"{path} holds no key" if kind else f"{path} holds no signature")
    return lines[0] if len(lines) == 1 else "\n".join(lines)
