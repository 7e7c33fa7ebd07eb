#!/usr/bin/env python3
"""Installs a binary wheel of tolvane into an interpreter, without a compiler:
the glue of the GitHub Action and the pre-commit hooks.

    python3 scripts/install_wheel.py --from SOURCE [--python PY]

SOURCE is a wheel (path or URL), or a folder (path, or the URL of a release's
assets) holding wheels and, for a URL, SHA256SUMS. From a folder the wheel
chosen is the one of this tree's version that pip would prefer among those
the interpreter accepts; a
wheel named in SHA256SUMS is checked against its sum before it is installed.
The runtime dependencies come from the folder when it holds them (a
wheelhouse), else from the package index.

Exit status: 0 installed; 3 the source holds no wheel for this interpreter,
or could not be reached (the caller then builds from source); 1 otherwise.
Only the standard library is used: it runs before anything is installed.
"""

import argparse
import hashlib
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

NO_WHEEL = 3
ROOT = pathlib.Path(__file__).resolve().parent.parent
# name-version-python-abi-platform.whl; a tag part may list several tags joined by dots.
WHEEL_NAME = re.compile(r"^tolvane-[^-]+-([^-]+)-([^-]+)-([^-]+)\.whl$")


class NoWheel(Exception):
    """The source holds no wheel this interpreter accepts, or cannot be reached."""


def tree_version():
    """The version of the tree this script is in: the only one it installs."""
    text = (ROOT / "python" / "tolvane" / "__init__.py").read_text(encoding="utf-8")
    return re.search(r'^__version__ = "([^"]+)"', text, re.M).group(1)


def newest_source_time():
    """The time of the newest file the extension is built from."""
    paths = [ROOT / "CMakeLists.txt", ROOT / "pyproject.toml"]
    for folder in ("src", "python"):
        paths += [p for p in (ROOT / folder).rglob("*") if p.is_file() and p.suffix != ".pyc"]
    return max(p.stat().st_mtime for p in paths)


def is_url(s):
    return s.startswith(("https://", "http://", "file://"))


def fetch(url, timeout=60):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return r.read()
    except (urllib.error.URLError, OSError, ValueError) as e:
        raise NoWheel(f"cannot fetch {url}: {getattr(e, 'reason', e)}") from None


def interpreter_tags(python):
    """The tags the interpreter accepts, best first, as pip ranks them."""
    code = "from pip._vendor.packaging.tags import sys_tags\nfor t in sys_tags(): print(t)"
    out = subprocess.run([python, "-c", code], check=True, capture_output=True, text=True).stdout
    return out.split()


def wheel_tags(name):
    m = WHEEL_NAME.match(name)
    if not m:
        return set()
    py, abi, plat = (part.split(".") for part in m.groups())
    return {f"{p}-{a}-{q}" for p in py for a in abi for q in plat}


def choose(names, tags):
    """The wheel among `names` with the best-ranked tag, or None."""
    rank = {t: i for i, t in enumerate(tags)}
    best = None
    for name in names:
        ranks = [rank[t] for t in wheel_tags(name) if t in rank]
        if ranks and (best is None or min(ranks) < best[0]):
            best = (min(ranks), name)
    return best and best[1]


def read_sums(text):
    """{file name: sha256} from the lines `HEX  NAME` of a SHA256SUMS file."""
    sums = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2 and re.fullmatch(r"[0-9a-f]{64}", parts[0]):
            sums[parts[1].lstrip("*")] = parts[0]
    return sums


def locate(source, tags, workdir, fresh=False):
    """The local path of the wheel to install, fetched and checked as needed."""
    if source.endswith(".whl"):
        if not is_url(source):
            if not os.path.isfile(source):
                raise NoWheel(f"no such wheel: {source}")
            return pathlib.Path(source)
        name = source.rsplit("/", 1)[-1]
        path = pathlib.Path(workdir, name)
        path.write_bytes(fetch(source))
        return path
    if is_url(source):
        base = source.rstrip("/")
        sums = read_sums(fetch(base + "/SHA256SUMS").decode("utf-8", "replace"))
        name = choose(sums, tags)
        if name is None:
            raise NoWheel(f"no wheel for this interpreter among the assets at {base}")
        data = fetch(f"{base}/{name}")
        if hashlib.sha256(data).hexdigest() != sums[name]:
            raise SystemExit(f"install_wheel: {name} does not match its SHA-256 sum in {base}/SHA256SUMS")
        path = pathlib.Path(workdir, name)
        path.write_bytes(data)
        return path
    folder = pathlib.Path(source)
    if not folder.is_dir():
        raise NoWheel(f"no such folder or wheel: {source}")
    name = choose([p.name for p in folder.glob(f"tolvane-{tree_version()}-*.whl")], tags)
    if name is None:
        raise NoWheel(f"no wheel for this interpreter in {source}")
    if fresh and (folder / name).stat().st_mtime < newest_source_time():
        raise NoWheel(f"{name} is older than the sources")
    sums_file = folder / "SHA256SUMS"
    if sums_file.is_file():
        want = read_sums(sums_file.read_text(encoding="utf-8")).get(name)
        if want and hashlib.sha256((folder / name).read_bytes()).hexdigest() != want:
            raise SystemExit(f"install_wheel: {name} does not match its SHA-256 sum in {sums_file}")
    return folder / name


def install(source, python, extras="", quiet=False, fresh=False):
    """Installs the wheel for `python` from `source`; raises NoWheel."""
    with tempfile.TemporaryDirectory(prefix="tolvane-wheel-") as workdir:
        wheel = locate(source, interpreter_tags(python), workdir, fresh)
        path = wheel.resolve()
        pip = [python, "-m", "pip", "install", "--disable-pip-version-check", "--find-links", str(path.parent),
               "--only-binary", "tolvane", "--prefer-binary"] + (["-q"] if quiet else [])
        print(f"install_wheel: installing {wheel.name}", file=sys.stderr)
        # pip keeps an installed tolvane of the same version, which a rebuilt
        # wheel of the tree is: this wheel replaces it, then its dependencies
        # and extras are added (tolvane itself is then satisfied). Some test
        # extras exist as sdists only, pure Python, so only tolvane is held
        # to binaries.
        subprocess.run([*pip, "--no-deps", "--force-reinstall", str(path)], check=True)
        subprocess.run([*pip, f"{path}[{extras}]" if extras else str(path)], check=True)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--from", dest="source", required=True, help="a wheel, or a folder of wheels (path or URL)")
    ap.add_argument("--python", default=sys.executable, help="the interpreter to install into (default: this one)")
    ap.add_argument("--extras", default="", help="extras to install with it, e.g. batch,lsp")
    ap.add_argument("--fresh", action="store_true",
                    help="from a folder, only a wheel newer than every source file of this tree")
    ap.add_argument("-q", "--quiet", action="store_true")
    args = ap.parse_args(argv)
    try:
        install(args.source, args.python, args.extras, args.quiet, args.fresh)
    except NoWheel as e:
        print(f"install_wheel: {e}", file=sys.stderr)
        return NO_WHEEL
    except subprocess.CalledProcessError as e:
        print(f"install_wheel: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
