#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project (by package name):
# the C++ toolchain, GoogleTest and zlib (the Python binding's reading of compressed VTK files),
# and the Debian packages of the Python packages (pybind11,
# numpy, matplotlib, VTK, Dask distributed, pytest, tqdm; h5py, netCDF4 and xarray for the readers
# and the topology maps; pip, which installs the packages with the
# in-tree build backend) for the system interpreter /usr/bin/python3.
# Optional: clang and libfuzzer-14-dev for the fuzz harnesses (skipped with FL_NO_FUZZ=1); the
# build and the tests go on without them when they cannot be installed.
set -euo pipefail
pkgs=(cmake g++ ninja-build make libgtest-dev zlib1g-dev
      python3 python3-dev python3-venv python3-pip pybind11-dev python3-pybind11 python3-numpy python3-pytest
      python3-matplotlib python3-vtk9 python3-distributed python3-dask python3-tqdm
      python3-h5py python3-netcdf4 python3-xarray)
need=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
optional=()
if [ "${FL_NO_FUZZ:-0}" != 1 ]; then
  command -v clang++ >/dev/null 2>&1 || optional+=(clang)
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a' >/dev/null || optional+=(libfuzzer-14-dev)
fi
if [ ${#need[@]} -gt 0 ] || [ ${#optional[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing: ${need[*]}"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
  fi
  if [ ${#optional[@]} -gt 0 ]; then
    echo "installing (optional, for fuzzing): ${optional[*]}"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${optional[@]}" ||
      echo "optional packages not installed: fuzzing will be skipped"
  fi
fi
