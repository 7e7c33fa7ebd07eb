#!/usr/bin/env bash
# `make bench`: sets up the peers (bench/requirements.txt, in .venv-bench) and
# release builds of the module for CPython and, when pypy3 is there, PyPy;
# runs bench/run.py under PyPy for our own figures, then under CPython with
# every peer, and writes bench/results.md and bench/results.png. Arguments
# go to both runs (e.g. --quick for a smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps bench
[ -x .venv-bench/bin/python ] || python3 -m venv .venv-bench
.venv-bench/bin/python -m pip install -q --disable-pip-version-check -r bench/requirements.txt

build() {  # build DIR PYTHON [TARGET...]: the module, as `pip install .` builds it, and the targets named
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYR_DRIVERS=ON -DPython_EXECUTABLE="$2" >/dev/null
  ninja -C "$1" tolvane "${@:3}"
}

build build/bench "$PWD/.venv-bench/bin/python" writer_driver  # the writers timed alone (bench/writer_driver.cpp)
pypy=()
if command -v pypy3 >/dev/null && build build/bench-pypy "$(command -v pypy3)"; then
  echo "=== PyPy: our own figures"
  if PYTHONPATH=build/bench-pypy:python pypy3 bench/run.py --tolvane-only --no-memory --scaling \
      --json build/bench/pypy.json "$@"; then
    pypy=(--pypy build/bench/pypy.json)
  fi
fi
echo "=== CPython: every benchmark beside the peers"
PYTHONPATH=build/bench:python .venv-bench/bin/python bench/run.py "${pypy[@]}" --json build/bench/cpython.json "$@"
