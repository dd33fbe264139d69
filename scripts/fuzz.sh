#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (address and undefined-behaviour sanitizers,
# -ffp-contract=off like every build) and runs each one for a bounded time:
#   scripts/fuzz.sh [SECONDS_EACH] [HARNESS...]      (default: 10 seconds, every harness)
# Each harness starts from its seed corpus fuzz/corpus/<name>/ and keeps what it learns in
# build-fuzz/corpus/<name>/; a failing input is written to build-fuzz/artifacts/.  Exit status 1
# when a harness finds a fault.  Without clang or libFuzzer the run is skipped with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-10}
[ $# -gt 0 ] && shift
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(fuzz_number fuzz_console fuzz_grid)
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzzing skipped (install clang and libfuzzer-14-dev)"
  exit 0
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
     clang++ -x c++ -fsanitize=fuzzer - -o /tmp/fl_fuzz_probe.$$ >/dev/null 2>&1; then
  echo "fuzz: clang++ cannot link libFuzzer, fuzzing skipped (install libfuzzer-14-dev)"
  exit 0
fi
rm -f /tmp/fl_fuzz_probe.$$
gen=()
command -v ninja >/dev/null 2>&1 && [ ! -f build-fuzz/CMakeCache.txt ] && gen=(-G Ninja)
CXX=clang++ cmake -S . -B build-fuzz "${gen[@]}" -DCMAKE_BUILD_TYPE=Release -DFL_FUZZ=ON -DFL_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${harnesses[@]}"
mkdir -p build-fuzz/artifacts
status=0
for h in "${harnesses[@]}"; do
  name=${h#fuzz_}
  mkdir -p "build-fuzz/corpus/$name"
  echo "fuzz: $h for ${secs} s"
  if ! ./build-fuzz/"$h" -max_total_time="$secs" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix=build-fuzz/artifacts/ "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
       > "build-fuzz/$h.log" 2>&1; then
    echo "fuzz: $h found a fault; see build-fuzz/$h.log and build-fuzz/artifacts/"
    tail -n 30 "build-fuzz/$h.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$h.log" | sed "s/^/fuzz: $h: /"
  fi
done
exit $status
