"""vyr lsp: the language server on standard input and output."""

from vyr_cli import io


def register(sub):
    p = sub.add_parser("lsp", help="run the VYR language server on standard input and output")
    p.set_defaults(run=run_lsp)


def run_lsp(args):
    try:
        from vyr_cli.lsp import main
    except ImportError as e:
        raise io.CommandError(f"the language server needs pygls ({e}); pip install 'tolvane[lsp]'") from None
    main()
    return io.EXIT_OK
