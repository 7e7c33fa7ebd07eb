# The README's two commands, and the usual developer targets.
.PHONY: demo test dev wheel release fuzz bench clean asan-test

# Set everything up and compile a shipped example skill to JSON IR.
demo:
	./scripts/demo

# Set everything up and run every test (CPython, PyPy, fuzz replay).
test:
	./scripts/test-all

# Binary wheels for every interpreter found, repaired with auditwheel (the C
# libraries inside), and the sdist, into dist/.
wheel:
	./scripts/install-deps pypy
	./scripts/wheel --sdist

# The files of a release in dist/ (wheels, sdist, SHA256SUMS); see CHANGELOG.md.
release:
	./scripts/install-deps pypy
	./scripts/release

# An incremental build of the extension in build/dev, for work on the code:
#   make dev && PYTHONPATH=build/dev:python python3 -m pytest
dev:
	cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$$(command -v python3) >/dev/null
	ninja -C build/dev

# The whole pytest suite against the extension built with AddressSanitizer,
# LeakSanitizer and UBSan (build/asan), then the native thread driver.
asan-test:
	./scripts/asan-test

# Build the fuzzers and run each for FUZZ_SECONDS (default 60).
fuzz:
	./scripts/fuzz $${FUZZ_SECONDS:-60}

# Every benchmark beside its peers (release builds, peers in .venv-bench);
# writes bench/results.md and bench/results.png.
bench:
	./bench/bench.sh

clean:
	rm -rf build dist .venv .venv-pypy .venv-bench
