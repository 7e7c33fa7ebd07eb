"""The `vyr` subcommands, one module per area; each has register(subparsers)."""

from vyr_cli.commands import analysis, document, importing, skill

COMMAND_MODULES = [document, importing, analysis, skill]

from vyr_cli.commands import batch  # noqa: E402

COMMAND_MODULES.append(batch)
