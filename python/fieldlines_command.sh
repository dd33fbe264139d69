#!/bin/sh
# The installed `fieldlines` command: runs fieldlines.__main__.main() with the interpreter of the
# environment it is installed in (VENV/bin/python beside it), so it works without activating it.
here=$(dirname "$(readlink -f "$0")")
exec "$here/python" -c 'import sys; from fieldlines.__main__ import main; sys.exit(main())' "$@"
