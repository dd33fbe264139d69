#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the project (by package name).
# Optional: clang and libfuzzer-14-dev for the fuzz harnesses (skipped with FL_NO_FUZZ=1); the
# build and the tests go on without them when they cannot be installed.
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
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
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${need[@]}"
  fi
  if [ ${#optional[@]} -gt 0 ]; then
    echo "installing (optional, for fuzzing): ${optional[*]}"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${optional[@]}" ||
      echo "optional packages not installed: fuzzing will be skipped"
  fi
fi
