"""Shared fixtures: where the real-world corpora live, and a runner for the
`vyr` command that uses the same interpreter and module as the tests."""

import os
import pathlib
import platform
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
GOLDEN = ROOT / "tests" / "golden"
IS_PYPY = platform.python_implementation() == "PyPy"


def _find_corpora():
    candidates = [os.environ.get("VYR_CORPORA"), ROOT.parent / "shared" / "corpora"]
    for c in candidates:
        if c and pathlib.Path(c, "skills").is_dir():
            return pathlib.Path(c)
    return None


CORPORA = _find_corpora()


@pytest.fixture(scope="session")
def corpora():
    """The third-party corpora (skills/, html/, markdown/); skips when absent."""
    if CORPORA is None:
        pytest.skip("corpora not found: set VYR_CORPORA to the folder holding skills/, html/ and markdown/")
    return CORPORA


def run_vyr(*args, input=None, cwd=None, check=None):
    """Runs `vyr ARGS...` as a subprocess; returns the CompletedProcess
    (text mode). `input` is fed to standard input."""
    proc = subprocess.run(
        [sys.executable, "-m", "vyr_cli", *map(str, args)],
        input=input,
        capture_output=True,
        text=True,
        encoding="utf-8",
        cwd=cwd,
    )
    if check is not None:
        assert proc.returncode == check, (proc.returncode, proc.stdout, proc.stderr)
    return proc


@pytest.fixture
def vyr():
    return run_vyr


def pytest_collection_modifyitems(config, items):
    # Heavy checks do not depend on the interpreter; they run once, on CPython.
    if IS_PYPY:
        skip = pytest.mark.skip(reason="heavy check: runs on CPython only")
        for item in items:
            if "heavy" in item.keywords:
                item.add_marker(skip)
