"""The `vyr` subcommands, one module per area; each has register(subparsers)."""

from vyr_cli.commands import analysis, document, importing, skill
from vyr_cli.commands import fmt, lsp, preview

COMMAND_MODULES = [document, importing, analysis, skill]
COMMAND_MODULES.extend([fmt, lsp, preview])
