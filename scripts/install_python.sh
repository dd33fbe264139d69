#!/usr/bin/env bash
# Installs the Python packages fieldlines and dededudo into a virtual environment that sees the
# system's site packages (numpy, matplotlib, vtk, distributed): scripts/install_python.sh [VENV]
# (default .venv), with pip install --no-build-isolation . (no package index is used; the build
# folder is build-py, or FL_PY_BUILD).  Then: VENV/bin/fieldlines --help, or
# VENV/bin/python -c "import fieldlines, dededudo" (no activation needed).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${1:-.venv}
build=${FL_PY_BUILD:-build-py}
bash scripts/setup.sh
py=$(bash scripts/find_python.sh)
[ -x "$venv/bin/python" ] || "$py" -m venv --system-site-packages "$venv"
# pip runs the in-tree build backend (tools/pybackend), which builds the binding modules with the
# project's CMake in $build and installs both packages and the command fieldlines.
FL_PY_BUILD="$build" "$venv/bin/pip" install --no-build-isolation .
echo "installed fieldlines and dededudo for $py into $venv (the command: $venv/bin/fieldlines)"
