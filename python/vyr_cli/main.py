"""Entry point of the `vyr` command: builds the parser from the command
modules and maps failures onto the shared exit codes."""

import argparse
import sys

from vyr_cli import io, parallel
from vyr_cli.help_text import apply as apply_help_texts
from vyr_cli.commands import COMMAND_MODULES


def _version():
    try:
        import tolvane

        return tolvane.__version__
    except ImportError:  # the extension is not built: --version still answers
        return "unknown"


class _Parser(argparse.ArgumentParser):
    """argparse with the one error form of every vyr message, and help text
    written as UTF-8 like every other output."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(io.EXIT_USAGE, f"vyr: error: {message}\n")

    def _print_message(self, message, file=None):
        if not message:
            return
        if file is None or file is sys.stdout:
            io.write_stdout([message])
            return
        try:
            file.write(message)
            file.flush()
        except (OSError, ValueError, AttributeError):
            pass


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
    """Runs one command; returns its exit status. No failure escapes as a
    Python traceback: each one is a `vyr: error:` line and an exit status."""
    try:
        io.guard_standard_streams()
        parser = build_parser()
        args = parser.parse_args(argv)
        io.check_output(args)
        return parallel.run_interruptible(args.run, args) or io.EXIT_OK
    except io.CommandError as e:
        io.warn(e)
        return e.code
    except SystemExit as e:  # argparse: --help, --version, usage errors
        if e.code is None or isinstance(e.code, int):
            return e.code or io.EXIT_OK
        return io.EXIT_USAGE
    except KeyboardInterrupt:
        parallel.finish_interrupted()
    except BrokenPipeError:
        # The reader went away (`vyr ... | head`); not an error of ours.
        io.silence_stdout()
        return io.EXIT_OK
    except MemoryError:
        io.warn("out of memory")
        return io.EXIT_INPUT
    except OSError as e:
        io.warn(e.strerror or e)
        return io.EXIT_INPUT
    except Exception as e:  # a fault of ours: still no traceback, but say so
        io.warn(f"internal error ({type(e).__name__}: {e}); please report it")
        return io.EXIT_INPUT


if __name__ == "__main__":
    sys.exit(main())
