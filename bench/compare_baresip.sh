#!/bin/bash
# compare_baresip.sh [BUILD_DIR] [HOLD_S] [LINES]
# Side by side on one bench: our engine (bench/call_probe, line 100) and the
# baresip program (user 103, configured like the bench's peers but without
# recording), each registering over TLS, calling peer 101 with G.722 and
# SDES-SRTP and holding the call HOLD_S seconds (default 60, or $NORVO_HOLD_S);
# LINES (1 to 4, default 1) lines of ours register first, baresip keeps one;
# ours trusts the shipped CA bundle plus the bench's CA, as the phone does, and
# baresip is given the same file.
# Measured per side: start to registered, dial to established, how long the
# call was actually held, CPU seconds and peak RSS of the whole process
# (/usr/bin/time -v), and CPU per minute of call. NORVO_AUDIO_PROCESSING=0 or 1
# is handed to call_probe (echo canceller off or on for our side). Audio: ours on the bench's PulseAudio
# null sink/source; baresip runs twice, once into an aubridge sink nobody reads
# with a sine tone (no sound server in the process, as the bench's peers do)
# and once on the same PulseAudio through its ALSA module and ALSA's "pulse"
# device (Debian's baresip has no PulseAudio module): only that run carries a
# sound-server client as ours does.
# Starts its own bench with with-bench.sh unless already inside one.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || { echo "compare_baresip.sh: no build folder ${1:-}" >&2; exit 2; }
hold=${2:-${NORVO_HOLD_S:-60}}
lines=${3:-1}
if [ -z "${NORVO_BENCH_RUN:-}" ]; then
  exec "$here/../tests/bench/with-bench.sh" -p 101:pw101secret:1000 -- "$here/compare_baresip.sh" "$build" "$hold" "$lines"
fi
probe=$build/bench/call_probe
[ -x "$probe" ] || { echo "compare_baresip.sh: $probe not built" >&2; exit 2; }
out=$NORVO_BENCH_RUN/compare
mkdir -p "$out"

# time -v field by its label
tv() { sed -n "s/^[[:space:]]*$2: //p" "$1"; }
cpu_of() { printf '%.2f' "$(echo "$(tv "$1" 'User time (seconds)') + $(tv "$1" 'System time (seconds)')" | bc)"; }

# --- our engine, trusting what the phone trusts: the shipped bundle, then the bench's CA
cat "$here/../assets/ca-bundle.pem" "$NORVO_BENCH_CA" >"$out/ca-bundle.pem"
NORVO_PROBE_CA_FILE=$out/ca-bundle.pem \
  /usr/bin/time -v -o "$out/ours.time" "$probe" 101 "$hold" "$lines" >"$out/ours.txt" 2>"$out/ours.err"
ours_rc=$?
val() { sed -n "s/^$1=//p" "$out/ours.txt"; }
ours_reg=$(val register_ms) ours_est=$(val establish_ms) ours_codec=$(val codec) ours_srtp=$(val srtp)
ours_held=$(val held_s) ours_ap=$(val audio_processing)
ours_cpu=$(cpu_of "$out/ours.time") ours_rss=$(tv "$out/ours.time" 'Maximum resident set size (kbytes)')

# --- baresip as user 103, run twice: AUDIO "bridge" plays into an aubridge sink
# nobody reads and sends a sine tone (as the bench's peers do); "pulse" plays
# and records through the bench's PulseAudio as ours does. Debian's baresip has
# no PulseAudio module, so that goes through its ALSA module and the ALSA
# "pulse" device of libasound2-plugins, a PulseAudio client like ours.
# Sets bs_reg, bs_est, bs_srtp, bs_held, bs_cpu, bs_rss and bs_rc.
run_baresip() {
  local audio=$1 d=$out/baresip-103-$1
  # the CA file ours is given: a whole bundle costs both sides the same to load
  "$NORVO_BENCH_DIR/mkpeer.sh" "$d" 103 "$NORVO_BENCH_USER_103_PASSWORD" 15190 4419 20900 "$out/ca-bundle.pem" 1000
  sed -i -e '/sndfile\.so/d' -e '/^snd_path/d' "$d/config"
  sed -i -e 's#audio_codecs=[^;]*#audio_codecs=G722/16000/1#' "$d/accounts"   # G.722 only: the call cannot fall back
  if [ "$audio" = pulse ]; then
    # the device at the call's own rate (16 kHz mono), as ours opens it
    sed -i -e 's#^audio_\(player\|alert\|source\).*#audio_\1\t\talsa,pulse#' \
        -e '/^ausrc_srate/d' -e '/^ausrc_channels/d' -e 's#^module\t\t\tausine\.so#module\t\t\talsa.so#' "$d/config"
  fi
  local name=baresip-$audio
  /usr/bin/python3 - "$d" "$out/$name.time" "$NORVO_BENCH_PEER_101_URI" "$hold" >"$out/$name.txt" 2>"$out/$name.err" <<'PY'
import os, queue, subprocess, sys, threading, time
sys.path.insert(0, os.environ["NORVO_BENCH_DIR"])
from baresipctl import Peer
d, timefile, uri, hold = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
registered = threading.Event()
reg_at = []
t0 = time.monotonic()
proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", timefile, "stdbuf", "-oL", "baresip", "-f", d],
                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
log = open(os.path.join(d, "stdout.log"), "w")
def read():
    for line in proc.stdout:
        log.write(line)
        # the menu module's line for a registration answered 200 OK
        if not registered.is_set() and "200 OK" in line and "103@" in line:
            reg_at.append(time.monotonic())
            registered.set()
threading.Thread(target=read, daemon=True).start()
status = 1
try:
    if not registered.wait(15):
        raise SystemExit("baresip 103 did not register")
    print("register_ms=%.1f" % ((reg_at[0] - t0) * 1000))
    with Peer(4419, name="103") as p:
        t1 = time.monotonic()
        p.cmd("dial", uri)
        while True:
            ev = p.events.get(timeout=15)
            if ev.get("type") == "CALL_MENC":
                print("srtp=%s" % ev.get("param", "").split(",")[-1])
            if ev.get("type") == "CALL_CLOSED":
                raise SystemExit("baresip call not established: %s" % ev.get("param", ""))
            if ev.get("type") == "CALL_ESTABLISHED":
                break
        print("establish_ms=%.1f" % ((ev["time"] - t1) * 1000))
        held_from = time.monotonic()
        end = held_from + hold
        while time.monotonic() < end:
            try:
                ev = p.events.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                continue
            if ev.get("type") == "CALL_MENC":
                print("srtp=%s" % ev.get("param", "").split(",")[-1])
            if ev.get("type") == "CALL_CLOSED":
                raise SystemExit("baresip call closed during the hold")
        print("held_s=%.1f" % (time.monotonic() - held_from))
        p.cmd("hangup")
        p.wait("CALL_CLOSED", timeout=10)
        p.cmd("quit")
    status = 0
finally:
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.terminate()
        proc.wait()
sys.exit(status)
PY
  bs_rc=$?
  bval() { sed -n "s/^$1=//p" "$out/$name.txt" | head -1; }
  bs_reg=$(bval register_ms) bs_est=$(bval establish_ms) bs_srtp=$(bval srtp) bs_held=$(bval held_s)
  bs_cpu=$(cpu_of "$out/$name.time") bs_rss=$(tv "$out/$name.time" 'Maximum resident set size (kbytes)')
  [ "$bs_rc" -ne 0 ] && cat "$out/$name.err" >&2
}
run_baresip bridge
b_reg=$bs_reg b_est=$bs_est b_srtp=$bs_srtp b_held=$bs_held b_cpu=$bs_cpu b_rss=$bs_rss b_rc=$bs_rc
run_baresip pulse
p_reg=$bs_reg p_est=$bs_est p_srtp=$bs_srtp p_held=$bs_held p_cpu=$bs_cpu p_rss=$bs_rss p_rc=$bs_rc

row() { printf '%-34s %36s %24s %24s\n' "$@"; }
per_min() { [ -n "$2" ] && printf '%.2f' "$(echo "$1 * 60 / $2" | bc -l)" || echo "?"; }
printf '\n'
row "${hold} s G.722 SRTP call to 101" "norvo (call_probe, $lines line(s))" "baresip 1.0, aubridge" "baresip 1.0, PulseAudio"
row "register (start to 200 OK), ms" "$ours_reg" "$b_reg" "$p_reg"
row "dial to established, ms" "$ours_est" "$b_est" "$p_est"
row "call held, s" "${ours_held:-?}" "${b_held:-?}" "${p_held:-?}"
row "CPU user+sys, s" "$ours_cpu" "$b_cpu" "$p_cpu"
row "CPU per minute of call, s" "$(per_min "$ours_cpu" "$ours_held")" "$(per_min "$b_cpu" "$b_held")" "$(per_min "$p_cpu" "$p_held")"
row "audio processing" "${ours_ap:-?}" "none" "none"
row "audio device" "PulseAudio" "aubridge (none)" "ALSA pulse plugin"
row "peak RSS, kB" "$ours_rss" "$b_rss" "$p_rss"
row "media" "$(echo "$ours_codec" | cut -d' ' -f4) ${ours_srtp}" "G722 ${b_srtp:-?}" "G722 ${p_srtp:-?}"
row "exit status" "$ours_rc" "$b_rc" "$p_rc"
[ "$ours_rc" -ne 0 ] && cat "$out/ours.err" >&2
[ "$ours_rc" -eq 0 ] && [ "$b_rc" -eq 0 ] && [ "$p_rc" -eq 0 ]
