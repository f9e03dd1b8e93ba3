#!/bin/bash
# CPU of the engine watching 50 numbers whose dialog state changes every
# second, compared with watching none: presence_probe (line 100) measures the
# process's CPU seconds over SECONDS in each case while presence_load.py
# publishes the 50 changing states to the bench's presence server, and counts
# the lamp changes the engine reported meanwhile (50 a second expected, about
# 3 000 a minute; the run fails below nine tenths of that).
#
#   bench/presence_cpu.sh PROBE [SECONDS]
#
# PROBE is the built presence_probe (e.g. build/bench/presence_probe).
# Outside the bench, the script runs itself under tests/bench/with-bench.sh.
set -euo pipefail

probe=${1:?usage: presence_cpu.sh PROBE [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${NORVO_BENCH_RUN:-}" ]; then
    exec "$here/../tests/bench/with-bench.sh" --presence --no-peers --no-pulse \
        -- "$here/presence_cpu.sh" "$(realpath "$probe")" "$seconds"
fi

for n in 0 50; do
    "$here/presence_load.py" 101 50 $((seconds + 40)) > "$NORVO_BENCH_RUN/load-$n.txt" &
    load=$!
    line=$("$probe" "$n" "$seconds")
    kill "$load" 2>/dev/null || true
    wait "$load" 2>/dev/null || true
    echo "$line"
    cpu=${line#*cpu_s=}
    eval "cpu_$n=${cpu%% *}"
    eval "lamps_$n=${line##*lamp_changes=}"
done
awk -v a="$cpu_0" -v b="$cpu_50" -v s="$seconds" -v l="$lamps_50" 'BEGIN {
    printf "engine CPU over %d s: no watching %.3f s (%.2f %%), 50 watched %.3f s (%.2f %%), difference %.2f points\n",
           s, a, 100 * a / s, b, 100 * b / s, 100 * (b - a) / s
    printf "lamp changes while watched: %d (%.0f a minute, %.0f expected)\n", l, 60 * l / s, 60 * 50
    if (l > 0) printf "engine CPU per NOTIFY (the difference over the lamp changes): %.1f us\n", 1e6 * (b - a) / l
    exit (l < 0.9 * 50 * s) }'
