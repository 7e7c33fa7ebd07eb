"""Where the shared corpora are, as the tests find them: $VYR_CORPORA, else
../shared/corpora beside the checkout."""

import hashlib
import os
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT = ROOT.parent / "shared" / "corpora"


def find(part, given=None):
    """The corpora folder that holds `part` ("skills", "html", "markdown"),
    trying `given` first; None when there is none."""
    for c in (given, os.environ.get("VYR_CORPORA"), DEFAULT):
        if c and pathlib.Path(c, part).is_dir():
            return pathlib.Path(c)
    return None


def held_out(name):
    """Whether the corpus page folder `name` is in the slice kept apart from
    tuning: the extraction tests hold a floor on it, and the benchmark lists
    no page of it among the weakest, so that no change is fitted to it. A
    quarter of the pages, by a hash of the name."""
    return hashlib.sha256(name.encode("utf-8")).hexdigest()[0] in "0123"
