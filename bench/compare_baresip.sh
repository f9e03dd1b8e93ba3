#!/bin/bash
# compare_baresip.sh [BUILD_DIR] [HOLD_S] [LINES]
# Side by side on one bench: our engine (bench/call_probe, line 100) and the
# baresip program (user 103, configured like the bench's peers but without
# recording), each registering over TLS, calling peer 101 with G.722 and
# SDES-SRTP and holding the call HOLD_S seconds (default 60, or $NORVO_HOLD_S);
# LINES (1 to 4, default 1) lines of ours register first, baresip keeps one;
# ours trusts the shipped CA bundle plus the bench's CA, as the phone does.
# Measured per side: start to registered, dial to established, how long the
# call was actually held, CPU seconds and peak RSS of the whole process
# (/usr/bin/time -v), and CPU per minute of call. NORVO_AUDIO_PROCESSING=0 or 1
# is handed to call_probe (echo canceller off or on for our side). Audio: ours on the bench's PulseAudio
# null sink/source; baresip has no PulseAudio module, so it plays into an
# aubridge sink nobody reads and sends a sine tone, as the bench's peers do.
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

# --- baresip as user 103
d=$out/baresip-103
"$NORVO_BENCH_DIR/mkpeer.sh" "$d" 103 "$NORVO_BENCH_USER_103_PASSWORD" 15190 4419 20900 "$NORVO_BENCH_CA" 1000
sed -i -e '/sndfile\.so/d' -e '/^snd_path/d' "$d/config"
sed -i -e 's#audio_codecs=[^;]*#audio_codecs=G722/16000/1#' "$d/accounts"   # G.722 only: the call cannot fall back
/usr/bin/python3 - "$d" "$out/baresip.time" "$NORVO_BENCH_PEER_101_URI" "$hold" >"$out/baresip.txt" 2>"$out/baresip.err" <<'PY'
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
bval() { sed -n "s/^$1=//p" "$out/baresip.txt" | head -1; }
bs_reg=$(bval register_ms) bs_est=$(bval establish_ms) bs_srtp=$(bval srtp) bs_held=$(bval held_s)
bs_cpu=$(cpu_of "$out/baresip.time") bs_rss=$(tv "$out/baresip.time" 'Maximum resident set size (kbytes)')

printf '\n%-34s %36s %28s\n' "${hold} s G.722 SRTP call to 101" "norvo (call_probe, $lines line(s))" "baresip 1.0"
printf '%-34s %36s %28s\n' "register (start to 200 OK), ms" "$ours_reg" "$bs_reg"
printf '%-34s %36s %28s\n' "dial to established, ms" "$ours_est" "$bs_est"
per_min() { [ -n "$2" ] && printf '%.2f' "$(echo "$1 * 60 / $2" | bc -l)" || echo "?"; }
printf '%-34s %36s %28s\n' "call held, s" "${ours_held:-?}" "${bs_held:-?}"
printf '%-34s %36s %28s\n' "CPU user+sys, s" "$ours_cpu" "$bs_cpu"
printf '%-34s %36s %28s\n' "CPU per minute of call, s" "$(per_min "$ours_cpu" "$ours_held")" "$(per_min "$bs_cpu" "$bs_held")"
printf '%-34s %36s %28s\n' "audio processing" "${ours_ap:-?}" "none"
printf '%-34s %36s %28s\n' "peak RSS, kB" "$ours_rss" "$bs_rss"
printf '%-34s %36s %28s\n' "media" "$(echo "$ours_codec" | cut -d' ' -f4) ${ours_srtp}" "G722 ${bs_srtp:-?}"
printf '%-34s %36s %28s\n' "exit status" "$ours_rc" "$bs_rc"
[ "$ours_rc" -ne 0 ] && cat "$out/ours.err" >&2
[ "$bs_rc" -ne 0 ] && cat "$out/baresip.err" >&2
[ "$ours_rc" -eq 0 ] && [ "$bs_rc" -eq 0 ]
