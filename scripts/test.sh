#!/bin/sh
# Installs what the tests need, builds, and runs every test:
#   1. the normal build: unit tests and end-to-end tests against the local bench;
#   2. the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, with
#      the end-to-end tests labelled asan;
#   3. the fuzz targets (libFuzzer), about 30 s each.
# Any failure, sanitizer report or fuzzer crash fails the run.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${NORVO_FUZZ_SECONDS:-30}

scripts/setup.sh --test

echo "== build"
cmake -S . -B build -DNORVO_WERROR=ON
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build -LE realtime --output-on-failure --timeout 900 -j "$jobs"
echo "== real-time media tests (alone; a run the machine interrupted is tried once more)"
ctest --test-dir build -L realtime --output-on-failure --timeout 900 ||
  ctest --test-dir build -L realtime --rerun-failed --output-on-failure --timeout 900

echo "== sanitizers"
cmake -S . -B build-asan -DNORVO_WERROR=ON -DNORVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -L 'unit|asan' --output-on-failure --timeout 900 -j "$jobs"

echo "== fuzzing (${fuzz_seconds} s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DNORVO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined" -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined"
cmake --build build-fuzz -j "$jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target" | sed 's/^fuzz_//')
  mkdir -p "$work/$name"
  cp tests/fuzz/corpus/"$name"/* "$work/$name"/ 2>/dev/null || true
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work/$name" \
    > "$work/$name.log" 2>&1 || { tail -n 60 "$work/$name.log"; echo "fuzz target $name failed"; exit 1; }
  grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
done
echo "== all tests passed"
