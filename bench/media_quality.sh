#!/bin/bash
# media_quality.sh [BUILD_DIR] [SCENARIO...]
# The same impaired G.722 SRTP streams (3 % random loss, 5 % loss in bursts of
# 2 to 4, 0-60 ms jitter; one seed, so both sides get identical streams)
# received by our call stream and by the baresip 1.0 program, side by side:
# frames that came too late, silent gaps of 40 ms or more, and the delay added
# over the clean start (bench/media_quality.cpp says how each side is read).
# Other scenarios by name: pareto, stall, reset, ssrc (media_quality.cpp).
# Runs in a private network namespace; needs root (or user namespaces).
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || { echo "media_quality.sh: no build folder ${1:-}" >&2; exit 2; }
shift || true
prog=$build/bench/media_quality
[ -x "$prog" ] || { echo "media_quality.sh: $prog not built" >&2; exit 2; }
if [ -z "${NORVO_MQ_NETNS:-}" ]; then
  userns=""
  [ "$(id -u)" -ne 0 ] && userns="-r"
  NORVO_MQ_NETNS=1 exec timeout 600 unshare $userns -n -- "$0" "$build" "$@"
fi
ip link set lo up
out=$(mktemp -d /tmp/norvo-media-quality-XXXXXX)
"$prog" ours "$@" >"$out/ours.txt" 2>"$out/ours.err"; ours_rc=$?
"$prog" baresip "$@" >"$out/baresip.txt" 2>"$out/baresip.err"; bs_rc=$?

# field of a scenario's line: fig SIDE SCENARIO KEY
fig() { sed -n "s/^$2 $3 .*\b$4=\([^ ]*\).*/\1/p" "$out/$1.txt"; }
scenarios=$(awk '{print $2}' "$out/ours.txt" "$out/baresip.txt" | awk '!seen[$0]++')
printf '\n%-34s %16s %16s\n' "10 s impaired G.722 SRTP stream" "norvo" "baresip 1.0"
for s in $scenarios; do
  printf '%s (lost %s, runs of 3+: %s)\n' "$s" "$(fig ours ours "$s" lost)" "$(fig ours ours "$s" runs3)"
  printf '  %-32s %16s %16s\n' "sent, never heard, %" "$(fig ours ours "$s" late_pct)" "$(fig baresip baresip "$s" late_pct)"
  printf '  %-32s %16s %16s\n' "late (receiver's count)" "$(fig ours ours "$s" late)" "n/a"
  printf '  %-32s %16s %16s\n' "silent gaps >= 20 ms" "$(fig ours ours "$s" gaps20)" "$(fig baresip baresip "$s" gaps20)"
  printf '  %-32s %16s %16s\n' "silent gaps >= 40 ms" "$(fig ours ours "$s" gaps40)" "$(fig baresip baresip "$s" gaps40)"
  printf '  %-32s %16s %16s\n' "silent in gaps >= 40 ms, ms" "$(fig ours ours "$s" gap_ms)" "$(fig baresip baresip "$s" gap_ms)"
  printf '  %-32s %16s %16s\n' "delay when clean, ms" "$(fig ours ours "$s" clean_delay_ms)" "$(fig baresip baresip "$s" clean_delay_ms)"
  printf '  %-32s %16s %16s\n' "added delay (median), ms" "$(fig ours ours "$s" added_delay_ms)" "$(fig baresip baresip "$s" added_delay_ms)"
done
echo "(baresip's clean delay counts the sound server's latency; ours is read from the stream itself)"
[ "$ours_rc" -ne 0 ] && cat "$out/ours.err" >&2
[ "$bs_rc" -ne 0 ] && cat "$out/baresip.err" >&2
rm -rf "$out"
[ "$ours_rc" -eq 0 ] && [ "$bs_rc" -eq 0 ]
