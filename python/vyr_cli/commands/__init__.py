"""The `vyr` subcommands, one module per area; each has register(subparsers)."""

from vyr_cli.commands import analysis, batch, bundle, document, extract, fmt, importing, lsp, preview, skill

COMMAND_MODULES = [document, importing, analysis, skill]
COMMAND_MODULES.append(bundle)  # after skill: it extends hash, sign and verify
COMMAND_MODULES.append(extract)
COMMAND_MODULES.append(batch)
COMMAND_MODULES.extend([fmt, lsp, preview])
