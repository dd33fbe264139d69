"""The package's commands: `fieldlines COMMAND ...` (the installed command) is
`python3 -m fieldlines COMMAND ...`; both run main() below, the one definition of the command."""
import sys


def main(argv=None):
    """Runs the command line argv (default: sys.argv[1:]); returns the exit status."""
    from .cli import main as run
    return run(argv)


if __name__ == "__main__":
    sys.exit(main())
