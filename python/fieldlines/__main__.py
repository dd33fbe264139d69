"""python3 -m fieldlines COMMAND ...: the package's commands (also installed as the command
``fieldlines``, whose entry point is ``main`` here)."""
import sys

from .cli import main

__all__ = ["main"]

if __name__ == "__main__":
    sys.exit(main())
