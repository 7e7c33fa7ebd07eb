"""Loaded by every Python process of the sanitizer run (scripts/asan-test
puts this folder on PYTHONPATH). The ASan runtime must be preloaded into an
interpreter that loads the sanitized extension, but other programs the tests
start (Chromium, chromedriver, the Java HTML checker) break under it. So the
preload is taken out of this process's environment, and given back only to
child processes that are Python interpreters.

The test dependency `cryptography` keeps, by design, some memory of its
module initialisation for the life of the process; that initialisation runs
here with leak detection off (LeakSanitizer's __lsan_disable), so that every
leak still reported is one of ours."""

import ctypes
import os
import subprocess
import sys

_RUNTIME = os.environ.get("VYR_ASAN_RUNTIME")

if _RUNTIME:
    os.environ.pop("LD_PRELOAD", None)
    _popen_init = subprocess.Popen.__init__

    def _is_python(args, executable):
        if executable:
            program = os.fsdecode(executable)
        elif isinstance(args, (str, bytes)):
            program = os.fsdecode(args).split(" ")[0]
        else:
            program = os.fsdecode(args[0])
        return program == sys.executable or os.path.basename(program).startswith(("python", "pypy"))

    def _init(self, args, *rest, **kwargs):
        if _is_python(args, kwargs.get("executable")):
            env = dict(os.environ if kwargs.get("env") is None else kwargs["env"])
            env["LD_PRELOAD"] = _RUNTIME
            kwargs["env"] = env
        _popen_init(self, args, *rest, **kwargs)

    subprocess.Popen.__init__ = _init

    try:
        _lsan = ctypes.CDLL(None)
        _lsan.__lsan_disable()
        try:
            import cryptography.hazmat.bindings._rust  # noqa: F401
        except ImportError:
            pass
        finally:
            _lsan.__lsan_enable()
    except (OSError, AttributeError):
        pass
