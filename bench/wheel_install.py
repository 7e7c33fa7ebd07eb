"""How long a user waits for a working `vyr` from the binary wheel: a new
virtual environment, `pip install` of the wheel (offline, from the
wheelhouse that `make wheel` fills, or online with its dependencies from the
index), and the first `vyr --version`; then the scan the GitHub Action runs,
to a SARIF file, on a small repository (tests/skill_corpus). Prints the
figures and the wheel's size; never fails on a figure.

    make wheel && python3 bench/wheel_install.py [--runs 3] [--online] [--python PY]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import install_wheel  # noqa: E402


def timed(cmd, **kw):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--python", default=sys.executable, help="the interpreter of the new environments")
    ap.add_argument("--wheelhouse", default=str(ROOT / "build" / "wheelhouse"))
    ap.add_argument("--online", action="store_true", help="the dependencies from the package index")
    args = ap.parse_args()

    house = pathlib.Path(args.wheelhouse)
    names = [p.name for p in house.glob(f"tolvane-{install_wheel.tree_version()}-*.whl")]
    wheel = install_wheel.choose(names, install_wheel.interpreter_tags(args.python))
    if wheel is None:
        sys.exit(f"no wheel for {args.python} in {house}: run `make wheel`")
    size = (house / wheel).stat().st_size
    print(f"wheel: {wheel}, {size / 1e6:.1f} MB")

    # Only the environment's programs on PATH: no compiler can be reached.
    totals = []
    for _ in range(args.runs):
        tmp = tempfile.mkdtemp(prefix="vyr-wheel-bench-")
        try:
            env = pathlib.Path(tmp, "env")
            run_env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "VIRTUAL_ENV"))}
            run_env["PATH"] = str(env / "bin")
            venv = timed([args.python, "-m", "venv", str(env)])
            where = ["--find-links", str(house)] + ([] if args.online else ["--no-index"])
            pip = timed([str(env / "bin" / "python"), "-m", "pip", "install", "-q", "--disable-pip-version-check",
                         "--only-binary", ":all:", *where, str(house / wheel)], env=run_env)
            first = timed([str(env / "bin" / "vyr"), "--version"], env=run_env)
            # The Action's scan step on a small repository: the skills of the test corpus.
            sarif = timed([str(env / "bin" / "vyr"), "scan", "tests/skill_corpus", "--format", "sarif",
                           "-o", str(pathlib.Path(tmp, "vyr.sarif")), "--fail-on", "never"], env=run_env, cwd=ROOT)
            totals.append(venv + pip + first)
            print(f"  venv {venv:5.1f} s   pip install {pip:5.1f} s   first vyr --version {first:4.2f} s"
                  f"   total {venv + pip + first:5.1f} s   then a SARIF of tests/skill_corpus {sarif:4.2f} s")
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
    print(f"median total: {statistics.median(totals):.1f} s over {len(totals)} runs"
          f" ({'online' if args.online else 'offline'}, {os.cpu_count()} cores)")


if __name__ == "__main__":
    main()
