#!/usr/bin/env bash
# Prints the Python interpreter that the packages are built for: the first of /usr/bin/python3 and
# the python3 on PATH that imports numpy (Debian's numpy lives in the system interpreter; another
# python3 first on PATH, from pyenv or conda, may not have it).
set -euo pipefail
for py in /usr/bin/python3 "$(command -v python3 || true)"; do
  [ -n "$py" ] && [ -x "$py" ] || continue
  if "$py" -c "import numpy" >/dev/null 2>&1; then
    echo "$py"
    exit 0
  fi
done
echo "no python3 with numpy found (install python3-numpy: bash scripts/setup.sh)" >&2
exit 1
