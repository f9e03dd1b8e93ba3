#!/bin/bash
# soak.sh N [BUILD_DIR]
# N consecutive calls from line 100 to the bench's peer 101 through the sip
# module (bench/soak.cpp), inside a fresh bench. Prints the soak's figures and,
# for a sanitizer build (-DNORVO_SANITIZE=ON), the LeakSanitizer reports found
# at exit. Exits non-zero when a call failed or a leak was reported.
set -u
here=$(cd "$(dirname "$0")" && pwd)
n=${1:-500}
build=$(cd "${2:-$here/../build}" && pwd) || { echo "soak.sh: no build folder ${2:-}" >&2; exit 2; }
prog=$build/bench/soak
[ -x "$prog" ] || { echo "soak.sh: $prog not built (cmake --build $build --target soak)" >&2; exit 2; }
case "$n" in ''|*[!0-9]*) echo "usage: $0 N [BUILD_DIR]" >&2; exit 2 ;; esac

out=$(mktemp -d "${TMPDIR:-/tmp}/norvo-soak.XXXXXX")
# Leaks are reported at exit; every report goes to a file of its own.
export ASAN_OPTIONS="detect_leaks=1:log_path=$out/asan:${ASAN_OPTIONS:-}"
start=$(date +%s.%N)
"$here/../tests/bench/with-bench.sh" --limit $((n * 4 + 120)) -p 101:pw101secret:1000 -- "$prog" "$n" \
  >"$out/bench.log" 2>&1
rc=$?
end=$(date +%s.%N)

grep -E '^(calls|failures|rss_[a-z_]+|wall_s|engine_stopped)=' "$out/bench.log"
grep '^soak:' "$out/bench.log"
printf 'bench_wall_s=%.1f\n' "$(echo "$end - $start" | bc)"

leaks=0
if ls "$out"/asan.* >/dev/null 2>&1; then
  leaks=$(cat "$out"/asan.* | grep -c -E '^(Direct|Indirect) leak of')
  echo "sanitizer reports: $(ls "$out"/asan.* | wc -l) file(s), $leaks leak record(s)"
  cat "$out"/asan.* | grep -E 'SUMMARY|^(Direct|Indirect) leak of|ERROR: ' | head -40
  [ "$leaks" -eq 0 ] && grep -q 'ERROR: ' "$out"/asan.* && leaks=1
else
  echo "sanitizer reports: none"
fi
echo "status=$rc (log: $out/bench.log)"
[ "$rc" -eq 0 ] && [ "$leaks" -eq 0 ] && rm -rf "$out"
[ "$rc" -eq 0 ] && [ "$leaks" -eq 0 ]
