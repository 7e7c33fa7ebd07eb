"""Where the shared corpora are, as the tests find them: $VYR_CORPORA, else
../shared/corpora beside the checkout."""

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
