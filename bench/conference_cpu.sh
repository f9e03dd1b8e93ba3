#!/bin/bash
# CPU of a three-party conference compared with two plain calls: the phone
# (line 100) calls baresip peers 101 and 102 and conference_probe measures the
# process's CPU seconds over SECONDS, with the two calls plain, then joined in
# a local conference; each case is run RUNS times, alternating.
#
#   bench/conference_cpu.sh PROBE [SECONDS [RUNS]]
#
# PROBE is the built conference_probe (e.g. build/bench/conference_probe).
# Outside the bench, the script runs itself under tests/bench/with-bench.sh.
set -euo pipefail

probe=${1:?usage: conference_cpu.sh PROBE [SECONDS [RUNS]]}
seconds=${2:-10}
runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${NORVO_BENCH_RUN:-}" ]; then
    exec "$here/../tests/bench/with-bench.sh" -p 101:pw101secret:1000 -p 102:pw102secret:2000 \
        -- "$here/conference_cpu.sh" "$(realpath "$probe")" "$seconds" "$runs"
fi

declare -A total=([plain]=0 [conference]=0)
for ((i = 1; i <= runs; i++)); do
    for mode in plain conference; do
        line=$("$probe" "$mode" "$seconds")
        echo "run $i: $line"
        cpu=${line#*cpu_s=}
        cpu=${cpu%% *}
        total[$mode]=$(awk -v a="${total[$mode]}" -v b="$cpu" 'BEGIN { print a + b }')
    done
done
awk -v p="${total[plain]}" -v c="${total[conference]}" -v n="$runs" -v s="$seconds" 'BEGIN {
    printf "mean CPU over %d s: two plain calls %.3f s (%.1f %%), conference %.3f s (%.1f %%), ratio %.2f\n",
           s, p / n, 100 * p / n / s, c / n, 100 * c / n / s, (p > 0 ? c / p : 0) }'
