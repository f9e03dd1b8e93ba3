#!/bin/sh
# CPU of the microphone's echo and noise processing per 20 ms frame, canceller
# on and off (Google Benchmark). The acoustic figures (ERLE two seconds in,
# reconvergence after a delay change, the near talker's level in double talk)
# are printed by the canceller's unit test on its synthetic room.
# Usage: bench/echo_bench.sh [build folder]
set -eu
build=${1:-build}
"$build/bench/echo_cpu_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$build/tests/media/echo_canceller_test" | grep -E '^delay'
