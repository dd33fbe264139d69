#!/usr/bin/env bash
# Sets up, builds, makes the bundled sample grid (a 160-per-axis Earth dipole) and runs the
# field-line program on it; the lines are written to Field_Lines/FL_BXZ_160160160_p00_AKp.dat.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DFL_TESTS=OFF -- comp_field_lines_XZ make_grid
sample=grid_B/grid_Bxyz_160160160_p00_AKp.dat
[ -f "$sample" ] || ./build/make_grid dipole -n 160 -o "$sample"
mkdir -p Field_Lines
echo "$sample" | ./build/comp_field_lines_XZ

# The picture of the lines, through the Python package installed into .venv (pip builds its
# modules in build/, beside the program, so the libraries are compiled once).
FL_PY_BUILD=build bash scripts/install_python.sh .venv
out=Field_Lines/FL_BXZ_160160160_p00_AKp.png
.venv/bin/fieldlines plot Field_Lines/FL_BXZ_160160160_p00_AKp.dat -o "$out"
echo "picture of the lines: $PWD/$out"
