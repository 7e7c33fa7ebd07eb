"""The package as type checkers and linters see it: the stub matches the
extension (mypy's stubtest), a usage file type-checks against the stub, and
the Python code is clean under the project's ruff configuration. Each check
skips when its tool is not installed (they come with the `test` extras)."""

import os
import shutil
import subprocess
import sys

import pytest

import tolvane
from conftest import ROOT

# mypy and ruff, not our code: no need to run them under the sanitizers.
pytestmark = [pytest.mark.heavy, pytest.mark.no_asan]


def _mypy_env():
    """The environment for mypy: a source-tree run points MYPYPATH at the
    folder holding the package; an installed package is found in
    site-packages, where mypy looks by itself."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(tolvane.__file__)))
    if os.path.realpath(package_parent) == os.path.realpath(ROOT / "python"):
        env["MYPYPATH"] = package_parent
    return env


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    pytest.importorskip("mypy", reason="mypy is not installed (pip install '.[test]')")
    cache = tmp_path_factory.mktemp("mypy-cache")

    def run(module, *args):
        command = [sys.executable, "-m", module, *args]
        if module == "mypy":
            command += ["--cache-dir", str(cache)]
        return subprocess.run(command, env=_mypy_env(), capture_output=True, text=True, cwd=ROOT)
    return run


def test_stub_matches_the_extension(mypy):
    proc = mypy("mypy.stubtest", "tolvane", "--mypy-config-file", str(ROOT / "pyproject.toml"))
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_usage_file_type_checks_against_the_stub(mypy):
    proc = mypy("mypy", "--strict", "--warn-unused-ignores", str(ROOT / "tests" / "typecheck" / "usage.py"))
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_stub_all_is_the_module_all():
    import ast

    stub = ast.parse((ROOT / "python" / "tolvane" / "__init__.pyi").read_text(encoding="utf-8"))
    literal = next(node.value for node in stub.body
                   if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"])
    assert ast.literal_eval(literal) == tolvane.__all__


def test_the_usage_file_runs():
    proc = subprocess.run([sys.executable, str(ROOT / "tests" / "typecheck" / "usage.py")], capture_output=True,
                          text=True, env={**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)})
    assert proc.returncode == 0, proc.stderr


def test_python_code_is_clean_under_ruff():
    if shutil.which("ruff"):
        command = ["ruff"]
    else:
        pytest.importorskip("ruff", reason="ruff is not installed (pip install '.[test]')")
        command = [sys.executable, "-m", "ruff"]
    proc = subprocess.run([*command, "check", "--no-cache", "."], cwd=ROOT, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
