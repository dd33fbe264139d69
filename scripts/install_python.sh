#!/usr/bin/env bash
# Installs the Python packages fieldlines and dededudo into a virtual environment that sees the
# system's site packages (numpy, matplotlib, vtk, distributed): scripts/install_python.sh [VENV]
# (default .venv).  No package index is used.  Then: VENV/bin/fieldlines --help, or
# VENV/bin/python -c "import fieldlines, dededudo" (no activation needed).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${1:-.venv}
build=${FL_PY_BUILD:-build-py}
bash scripts/setup.sh
py=$(bash scripts/find_python.sh)
[ -x "$venv/bin/python" ] || "$py" -m venv --system-site-packages "$venv"
bash scripts/build.sh "$build" -DFL_TESTS=OFF -DFL_PYTHON=ON -DPython_EXECUTABLE="$py" -- python_modules
cmake --install "$build" --component python --prefix "$venv" >/dev/null
echo "installed fieldlines and dededudo for $py into $venv (the command: $venv/bin/fieldlines)"
