#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project (by package name):
# the C++ toolchain and GoogleTest, and the Debian packages of the Python packages (pybind11,
# numpy, matplotlib, VTK, Dask distributed, pytest, tqdm) for the system interpreter /usr/bin/python3.
set -euo pipefail
pkgs=(cmake g++ ninja-build make libgtest-dev
      python3 python3-dev python3-venv pybind11-dev python3-pybind11 python3-numpy python3-pytest
      python3-matplotlib python3-vtk9 python3-distributed python3-dask python3-tqdm)
need=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
