#!/usr/bin/env bash
# Builds and runs the whole test suite: the C++ suites of an optimised build, the examples/ project
# built against the installed C++ package, the Python packages' tests against the packages
# installed into a virtual environment (build/venv), then the C++ suites again in a build with the
# address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
py=$(bash scripts/find_python.sh)
bash scripts/build.sh build -DFL_TESTS=ON -DFL_SANITIZE=OFF -DFL_PYTHON=ON -DPython_EXECUTABLE="$py"
ctest --test-dir build --output-on-failure -j "$(nproc)"

# The C++ package as another project uses it: installed into a temporary prefix, the examples/
# project configured against it with find_package(Dededudo), built and run.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build --component dev --prefix "$prefix/usr" >/dev/null
gen=(); command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
cmake -S examples -B "$prefix/build" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix/usr" >/dev/null
cmake --build "$prefix/build" -j "$(nproc)"
(cd "$prefix/build" && ctest --output-on-failure)

# Python: installed the way a user installs it, imported from outside the source tree.
[ -x build/venv/bin/python ] || "$py" -m venv --system-site-packages build/venv
cmake --install build --component python --prefix build/venv >/dev/null
FL_BUILD_DIR="$PWD/build" build/venv/bin/python -m pytest -q -p no:cacheprovider tests/python
# The readers' mutation fuzzing, bounded: 60 seconds shared among the formats.
FL_BUILD_DIR="$PWD/build" build/venv/bin/python fuzz/readers_fuzz.py --seconds 60 --timeout 60 --out build/fuzz-readers

bash scripts/build.sh build-asan -DFL_TESTS=ON -DFL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# A short bounded fuzz run of every harness (skipped with a message without clang/libFuzzer).
bash scripts/fuzz.sh 10
