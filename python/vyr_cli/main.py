"""Entry point of the `vyr` command: builds the parser from the command
modules and maps failures onto the shared exit codes."""

import argparse
import signal
import sys

from vyr_cli import io
from vyr_cli.help_text import apply as apply_help_texts
from vyr_cli.commands import COMMAND_MODULES


def _version():
    try:
        from importlib.metadata import version

        return version("tolvane")
    except Exception:  # not installed as a distribution (a source-tree run)
        return "unknown"


class _Parser(argparse.ArgumentParser):
    """argparse with the one error form of every vyr message."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(io.EXIT_USAGE, f"vyr: error: {message}\n")


def build_parser():
    parser = _Parser(
        prog="vyr",
        description="Parse, render, import, check, fingerprint and sign VYR documents and agent skills.",
        epilog="Exit status: 0 success; 1 a check found problems; 2 usage error; "
        "3 the input could not be processed.",
    )
    parser.add_argument("--version", action="version", version=f"vyr {_version()}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    for module in COMMAND_MODULES:
        module.register(sub)
    apply_help_texts(parser, sub)
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return args.run(args) or io.EXIT_OK
    except io.CommandError as e:
        print(f"vyr: error: {e}", file=sys.stderr)
        return e.code
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    except BrokenPipeError:
        # The reader went away (`vyr ... | head`); not an error of ours.
        try:
            sys.stdout = None
        finally:
            return io.EXIT_OK
    except ImportError as e:
        print(f"vyr: error: {e}", file=sys.stderr)
        return io.EXIT_INPUT


if __name__ == "__main__":
    sys.exit(main())
