"""Shared fixtures: where the real-world corpora live, and a runner for the
`vyr` command that uses the same interpreter and module as the tests (also
as an unprivileged user, for the checks of file permissions that root
would pass by). Under CI (CI=true) what a check needs and cannot find is a
failure, not a skip: a green run there has run everything."""

import os
import pathlib
import platform
import shutil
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
IN_CI = os.environ.get("CI", "").strip().lower() in ("true", "1", "yes")


def unavailable(reason):
    """Skips a check whose outside requirement is missing; under CI, where
    everything is installed, fails it instead."""
    if IN_CI:
        pytest.fail(f"{reason} (CI=true: a check that cannot run fails)", pytrace=False)
    pytest.skip(reason)


@pytest.fixture(scope="session")
def corpora():
    """The third-party corpora (skills/, html/, markdown/); skips when absent
    (fails under CI)."""
    if CORPORA is None:
        unavailable("corpora not found: set VYR_CORPORA to the folder holding skills/, html/ and markdown/")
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


# Root reads a file without read permission through these two capabilities;
# a process whose bounding set lacks them is held to the permission bits.
_WITHOUT_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]


def run_vyr_unprivileged(*args, cwd=None, check=None):
    """Runs `vyr ARGS...` without the privilege to read past permissions: as
    root (as `make test` runs), a file without read permission is still
    readable, and a check of that case would pass by without looking."""
    prefix = []
    if os.geteuid() == 0:
        if os.environ.get("VYR_ASAN_RUNTIME"):
            # A process whose capabilities change runs in the loader's secure
            # mode, which ignores LD_PRELOAD: the sanitized extension would
            # load without its runtime. The plain suites run these checks.
            pytest.skip("dropping root's file privileges keeps the sanitizer runtime out")
        if shutil.which("setpriv") is None:
            unavailable("setpriv (util-linux) is needed to drop root's file privileges")
        prefix = _WITHOUT_OVERRIDE
    proc = subprocess.run([*prefix, sys.executable, "-m", "vyr_cli", *map(str, args)],
                          capture_output=True, text=True, encoding="utf-8", cwd=cwd)
    if check is not None:
        assert proc.returncode == check, (proc.returncode, proc.stdout, proc.stderr)
    return proc


def pytest_collection_modifyitems(config, items):
    # Heavy checks do not depend on the interpreter; they run once, on CPython.
    if IS_PYPY:
        skip = pytest.mark.skip(reason="heavy check: runs on CPython only")
        for item in items:
            if "heavy" in item.keywords:
                item.add_marker(skip)
