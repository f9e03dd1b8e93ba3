#!/bin/bash
# call_memory.sh [BUILD_DIR] [HOLD_S] [LINES]
# Where the resident memory of one call goes: runs bench/call_probe as
# compare_baresip.sh does (TLS registration, a G.722 SRTP call to peer 101
# held HOLD_S seconds, default 10, LINES lines, default 1), samples the
# probe's /proc/PID/smaps every 100 ms and prints, for the sample with the
# largest total, the resident kB of each mapping group (each shared library,
# the heap and other anonymous memory, thread stacks, PulseAudio's shared
# memory), after the probe's own report (peak_rss_kb: getrusage). The environment
# reaches the probe, so a lever can be measured by setting it, e.g.
# GLIBC_TUNABLES=glibc.malloc.arena_max=1 or NORVO_AUDIO_PROCESSING=0.
# Starts its own bench with with-bench.sh unless already inside one.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd) || { echo "call_memory.sh: no build folder ${1:-}" >&2; exit 2; }
hold=${2:-10}
lines=${3:-1}
if [ -z "${NORVO_BENCH_RUN:-}" ]; then
  exec "$here/../tests/bench/with-bench.sh" -p 101:pw101secret:1000 -- "$here/call_memory.sh" "$build" "$hold" "$lines"
fi
probe=$build/bench/call_probe
[ -x "$probe" ] || { echo "call_memory.sh: $probe not built" >&2; exit 2; }
out=$NORVO_BENCH_RUN/memory
mkdir -p "$out"
cat "$here/../assets/ca-bundle.pem" "$NORVO_BENCH_CA" >"$out/ca-bundle.pem"
NORVO_PROBE_CA_FILE=$out/ca-bundle.pem exec /usr/bin/python3 - "$probe" "$hold" "$lines" "$out" <<'PY'
import collections, os, re, subprocess, sys, time
probe, hold, lines, out = sys.argv[1:5]
proc = subprocess.Popen([probe, "101", hold, lines], stdout=subprocess.PIPE, text=True)
# one line of smaps opens each mapping: "start-end perms offset dev inode [path]"
head = re.compile(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$")

def group(path):
    if not path:
        return "[anonymous]"
    if path.startswith("/memfd:pulseaudio") or "pulse-shm" in path:
        return "[pulseaudio shm]"
    base = os.path.basename(path)
    return re.sub(r"\.so[.0-9]*$", ".so", base)

def sample(pid):
    sizes = collections.Counter()
    name = None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                m = head.match(line)
                if m:
                    name = group(m.group(1).strip())
                elif line.startswith("Rss:"):
                    sizes[name] += int(line.split()[1])
    except OSError:
        return None
    return sizes

best = collections.Counter()
while proc.poll() is None:
    s = sample(proc.pid)
    if s and sum(s.values()) > sum(best.values()):
        best = s
    time.sleep(0.1)
report = proc.stdout.read()
sys.stdout.write(report)
total = sum(best.values())
print("\nlargest smaps sample: %d kB" % total)
for name, kb in best.most_common():
    if kb >= 64:
        print("  %8d kB  %s" % (kb, name))
small = sum(kb for kb in best.values() if kb < 64)
print("  %8d kB  (%d mappings under 64 kB)" % (small, sum(1 for kb in best.values() if kb < 64)))
sys.exit(proc.returncode)
PY
