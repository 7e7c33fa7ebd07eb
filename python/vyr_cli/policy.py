"""The project settings of `vyr scan` and `vyr lint`: `[tool.vyr]` in
pyproject.toml or a `.vyr.toml` file, found from the working folder upward
(the first folder holding either wins; `.vyr.toml` before pyproject.toml, and
a pyproject.toml without `[tool.vyr]` does not count).

    [tool.vyr]
    fail-on = "medium"              # low, medium, high, critical or never
    disable = ["SS132", "VYR00*"]   # rule ids, or fnmatch patterns of them
    enable = ["SS101"]              # turns back on what a wider setting disabled
    exclude = ["vendor/**"]         # findings in these files are dropped
    trust-inline-suppressions = ["skills/ours/**"]
                                    # files whose vyr-ignore comments may
                                    # silence security rules
    [tool.vyr.severity]
    SS110 = "low"
    [[tool.vyr.overrides]]
    files = ["tests/**"]
    disable = ["SS130"]
    severity = { SS132 = "info" }

A vyr-ignore comment written inside a scanned file silences the format and
document checks, but a security rule (the skill scan's SS rules, the document
scan's families) only in files that `trust-inline-suppressions` names: those
comments come from the skill's author, who is the one the scan is checking.
The settings file and a baseline live outside the skill and always apply.

A `.vyr.toml` holds the same keys at its top level. File patterns are
matched against the path relative to the folder of the settings file, `/`
between components; `*` crosses folders, so `vendor/**` is everything under
vendor/. A setting that cannot be read or understood is an error (exit 2):
a misspelt key silently ignored would loosen a CI gate without anyone
noticing.
"""

import fnmatch
import os

from vyr_cli import io

try:
    import tomllib
except ImportError:  # Python before 3.11
    try:
        import tomli as tomllib
    except ImportError:
        tomllib = None

SEVERITIES = ("Critical", "High", "Medium", "Low", "Info")
FAIL_ON = ("low", "medium", "high", "critical", "never")
DEFAULT_FAIL_ON = "high"
_TOP_KEYS = {"fail-on", "disable", "enable", "exclude", "severity", "overrides", "trust-inline-suppressions"}
_OVERRIDE_KEYS = {"files", "disable", "enable", "severity"}


class Policy:
    """What the settings say about each finding. `root` is the folder that
    file patterns are relative to."""

    def __init__(self, root=None, fail_on=None, disable=(), enable=(), exclude=(), severity=None,
                 overrides=(), source=None, trusted=()):
        self.root = root or os.getcwd()
        self.fail_on = fail_on
        self.disable = list(disable)
        self.enable = list(enable)
        self.exclude = list(exclude)
        self.severity = dict(severity or {})
        self.overrides = list(overrides)
        self.source = source
        self.trusted = list(trusted)

    def _relative(self, path):
        if path in (io.STDIN, io.STDIN_NAME):
            return path
        rel = os.path.relpath(os.path.abspath(path), self.root)
        return rel.replace(os.sep, "/")

    def excluded(self, path):
        return bool(self.exclude) and _matches_any(self._relative(path), self.exclude)

    def trusts_inline(self, path):
        """Whether vyr-ignore comments in `path` may silence security rules."""
        return bool(self.trusted) and _matches_any(self._relative(path), self.trusted)

    def _layers(self, path):
        """The top-level settings, then each override whose files match."""
        yield self.disable, self.enable, self.severity
        if self.overrides:
            rel = self._relative(path)
            for o in self.overrides:
                if _matches_any(rel, o["files"]):
                    yield o["disable"], o["enable"], o["severity"]

    def judge(self, rule, path, severity):
        """The severity a finding keeps, or None when its rule is off."""
        on = True
        for disable, enable, severities in self._layers(path):
            if any(fnmatch.fnmatchcase(rule, p) for p in disable):
                on = False
            if any(fnmatch.fnmatchcase(rule, p) for p in enable):
                on = True
            for pattern, level in severities.items():
                if fnmatch.fnmatchcase(rule, pattern):
                    severity = level
        return severity if on else None


def _matches_any(rel, patterns):
    for p in patterns:
        if fnmatch.fnmatchcase(rel, p):
            return True
        # `**/x` also names x at the top, as in .gitignore.
        if p.startswith("**/") and fnmatch.fnmatchcase(rel, p[3:]):
            return True
        # A pattern without `/` names a file wherever it is.
        if "/" not in p and fnmatch.fnmatchcase(rel.rsplit("/", 1)[-1], p):
            return True
    return False


def severity_name(value, where):
    if isinstance(value, str):
        for s in SEVERITIES:
            if value.lower() == s.lower():
                return s
    raise _bad(where, f"{value!r} is not a severity (critical, high, medium, low, info)")


def _bad(where, message):
    return io.CommandError(f"{where}: {message}", io.EXIT_USAGE)


def _strings(value, where):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise _bad(where, "expected a list of strings")
    return value


def _severities(value, where):
    if not isinstance(value, dict):
        raise _bad(where, "expected a table of rule = severity")
    return {rule: severity_name(level, f"{where}.{rule}") for rule, level in value.items()}


def _check_keys(table, allowed, where):
    unknown = sorted(set(table) - allowed)
    if unknown:
        raise _bad(where, f"unknown setting {unknown[0]!r} (known: {', '.join(sorted(allowed))})")


def from_table(table, root, source):
    """A Policy from the `[tool.vyr]` table read from `source`."""
    where = source
    if not isinstance(table, dict):
        raise _bad(where, "[tool.vyr] must be a table")
    _check_keys(table, _TOP_KEYS, where)
    fail_on = table.get("fail-on")
    if fail_on is not None and (not isinstance(fail_on, str) or fail_on.lower() not in FAIL_ON):
        raise _bad(where, f"fail-on: {fail_on!r} is not one of {', '.join(FAIL_ON)}")
    overrides = []
    raw = table.get("overrides", [])
    if not isinstance(raw, list):
        raise _bad(where, "overrides: expected an array of tables ([[tool.vyr.overrides]])")
    for n, o in enumerate(raw, 1):
        at = f"{where}: overrides #{n}"
        if not isinstance(o, dict):
            raise _bad(at, "expected a table")
        _check_keys(o, _OVERRIDE_KEYS, at)
        if "files" not in o:
            raise _bad(at, "'files' is required")
        overrides.append({
            "files": _strings(o["files"], f"{at}.files"),
            "disable": _strings(o.get("disable", []), f"{at}.disable"),
            "enable": _strings(o.get("enable", []), f"{at}.enable"),
            "severity": _severities(o.get("severity", {}), f"{at}.severity"),
        })
    return Policy(
        root=root,
        fail_on=fail_on.lower() if fail_on else None,
        disable=_strings(table.get("disable", []), f"{where}: disable"),
        enable=_strings(table.get("enable", []), f"{where}: enable"),
        exclude=_strings(table.get("exclude", []), f"{where}: exclude"),
        severity=_severities(table.get("severity", {}), f"{where}: severity"),
        overrides=overrides,
        source=source,
        trusted=_strings(table.get("trust-inline-suppressions", []), f"{where}: trust-inline-suppressions"),
    )


def _parse_toml(path):
    if tomllib is None:
        raise io.CommandError(f"{path}: reading settings needs Python 3.11 or the tomli package", io.EXIT_USAGE)
    try:
        with open(path, "rb") as f:
            return tomllib.load(f)
    except OSError as e:
        raise io.CommandError(f"cannot read {path}: {e.strerror or e}", io.EXIT_USAGE) from None
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        raise io.CommandError(f"{path}: not valid TOML: {e}", io.EXIT_USAGE) from None


def _table_of(path):
    """The settings table in `path`, or None for a pyproject.toml without one."""
    data = _parse_toml(path)
    if os.path.basename(path) == "pyproject.toml":
        tool = data.get("tool", {})
        return tool.get("vyr") if isinstance(tool, dict) else None
    return data.get("tool", {}).get("vyr", data) if isinstance(data.get("tool"), dict) else data


def load(path):
    table = _table_of(path)
    if table is None:
        raise io.CommandError(f"{path}: no [tool.vyr] table", io.EXIT_USAGE)
    return from_table(table, os.path.dirname(os.path.abspath(path)), path)


def discover(start=None):
    """The settings found from `start` (the working folder) upward, or the
    defaults when there are none."""
    folder = os.path.abspath(start or os.getcwd())
    while True:
        for name in (".vyr.toml", "pyproject.toml"):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                table = _table_of(path)
                if table is not None:
                    return from_table(table, folder, path)
        parent = os.path.dirname(folder)
        if parent == folder:
            return Policy()
        folder = parent


def from_args(args):
    if getattr(args, "no_config", False):
        if getattr(args, "config", None):
            raise io.CommandError("--config and --no-config exclude each other", io.EXIT_USAGE)
        return Policy()
    if getattr(args, "config", None):
        return load(args.config)
    return discover()
