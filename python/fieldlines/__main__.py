"""python3 -m fieldlines COMMAND ...: the package's commands."""
import sys

from .cli import main

sys.exit(main())
