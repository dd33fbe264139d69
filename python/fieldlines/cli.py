"""The command line of the package: fieldlines COMMAND [options] (the installed command), the same
as python3 -m fieldlines COMMAND [options].

Each command is a module of the package with two functions:
  register(subparsers)  adds its parser (with its --help) and sets `run` as its handler;
  run(args)             does the work and returns the exit status.
A failure is one line on standard error and exit status 1.
"""
import argparse
import importlib
import sys

from ._command import CommandError

# Command modules, in the order --help lists them.
COMMANDS = ["plot", "export", "batch", "topology", "convert", "footprints"]


def build_parser():
    parser = argparse.ArgumentParser(
        prog="fieldlines",
        description="Field lines of gridded magnetic field models: pictures, VTK export, batch tracing, "
                    "grid conversion. Run as the installed command `fieldlines` (e.g. .venv/bin/fieldlines) "
                    "or as `python3 -m fieldlines` with the environment's python.")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True
    for name in COMMANDS:
        try:
            mod = importlib.import_module(f"fieldlines.{name}_cmd")
        except ModuleNotFoundError as e:
            if e.name != f"fieldlines.{name}_cmd":
                raise
            continue
        mod.register(sub)
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return int(args.run(args) or 0)
    except KeyboardInterrupt:
        print("fieldlines: interrupted", file=sys.stderr)
        return 130
    except (CommandError, OSError, ValueError, RuntimeError) as e:
        print(f"fieldlines {args.command}: {e}", file=sys.stderr)
        return 1
