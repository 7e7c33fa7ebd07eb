"""The tolvane package: the compiled extension `tolvane._tolvane`, re-exported
so that every function is reached as `tolvane.NAME`."""

from pkgutil import extend_path

# The one place the release number is written: the build reads it from here
# into the distribution's metadata (pyproject.toml, dynamic version).
__version__ = "0.1.0"

# A source-tree run (PYTHONPATH=build/dev:python) keeps the built extension in
# build/dev/tolvane/, beside this package rather than inside it.
__path__ = extend_path(__path__, __name__)

from tolvane._tolvane import *  # noqa: E402,F401,F403
from tolvane._tolvane import SEVERITIES, __all__, __doc__  # noqa: E402,F401
