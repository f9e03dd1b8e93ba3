#!/bin/bash
# window_bench.sh [-n RUNS] [-b BUILD_DIR] [-k KEEP_DIR]
# The window's cost at rest, the program beside a bare ImGui window
# (bench/bare_window.cpp, same size, loop shape and hiding):
#   first frame  time from spawn to the window mapped and showing a drawn frame
#                (the X server polled every 5 ms, see first_frame.py below)
#   CPU, RSS     idle CPU % of one core over 10 s (utime+stime from /proc/PID/stat)
#                and VmRSS, with the window shown, then hidden (closed the way a
#                window manager closes it: both hide themselves and keep running)
#   Xvfb CPU     the X server's share over the same 10 s (it receives every frame)
# Everything runs on a private Xvfb with openbox, in a private D-Bus session with
# the tests' fake tray watcher and notification server, and (as root) in a private
# network namespace. Each run is made at scale 1 and at scale 2 (Xft.dpi 96, then
# 192, on a 2560×1600 screen); both programs follow it. The program runs twice
# per run and scale: with an empty data folder
# (the provisioning screen), and with one saved line whose registrar is a closed
# local port (the dialer, the line failing and retrying); its web addresses point
# at a closed local port too.
# BUILD_DIR (default build) holds norvo-telecom and bench/bare_window; RUNS
# defaults to 3. KEEP_DIR, when given, receives a screenshot of each first frame.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/.." && pwd)
IDLE_SECONDS=10
# Idle means at least SETTLE_SECONDS after spawn (start-up work and the update
# check at 3 s are over) and at least 2 s after the first frame.
SETTLE_SECONDS=4
CLEAR_COLOUR=f5f9fc     # the frames' clear colour, rgb(245, 249, 252)

die() { echo "window_bench: $*" >&2; exit 2; }

# ---- stage 3: inside the D-Bus session, on the private display ------------
measure_session() {
  local tmp=$1 runs=$2 build=$3 keep=$4
  local pids=()
  write_first_frame_probe "$tmp/first_frame.py"
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
  for helper in "fake_sni_watcher.py" "fake_notifyd.py $tmp/notifications.jsonl"; do
    # shellcheck disable=SC2086
    /usr/bin/python3 "$REPO"/tests/tray/$helper >"$tmp/${helper%% *}.out" 2>&1 &
    pids+=($!)
  done
  for out in "$tmp/fake_sni_watcher.py.out" "$tmp/fake_notifyd.py.out"; do
    wait_for "grep -q ready $out" 10 || die "a fake D-Bus service did not start ($out)"
  done

  printf '%-22s %4s %11s %10s %10s %11s %11s %11s %11s\n' program run "first frame" "CPU shown" "RSS shown" \
    "CPU hidden" "RSS hidden" "Xvfb shown" "Xvfb hidden"
  seed_line_folder "$tmp" "$build"
  local run scale
  for scale in 1 2; do
    # GLFW reads the content scale from Xft.dpi when it opens the display.
    xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$((96 * scale))
" || die "cannot set Xft.dpi"
    for run in $(seq 1 "$runs"); do
      measure "norvo-telecom@$scale" "$run" "$tmp" "$keep" program "$tmp/appdata-$scale-$run" "$build/norvo-telecom"
      cp -a "$tmp/seed" "$tmp/appdata-line-$scale-$run"
      measure "norvo-telecom+line@$scale" "$run" "$tmp" "$keep" program "$tmp/appdata-line-$scale-$run" \
        "$build/norvo-telecom"
      measure "bare_window@$scale" "$run" "$tmp" "$keep" "$build/bench/bare_window"
    done
  done
}

# The program with its data folder (APPDATA) and web addresses on a closed port.
program() {
  local appdata=$1
  shift
  exec env APPDATA="$appdata" NORVO_PBX_BASE_URL=https://127.0.0.1:9 NORVO_PORTAL_BASE_URL=https://127.0.0.1:9 \
    NORVO_DNS_SERVERS=127.0.0.1:53 "$@"
}

# A data folder with one saved line, made by the program itself from a
# provisioning document given on its command line.
seed_line_folder() {
  local tmp=$1 build=$2 pid
  local xml='<?xml version="1.0"?>
<provision>
<section name="auth_info_0">
<entry name="username">100</entry>
<entry name="domain">127.0.0.1</entry>
<entry name="ha1">0123456789abcdef0123456789abcdef</entry>
</section>
<section name="proxy_0">
<entry name="reg_identity">&quot;Banc&quot; &lt;sip:100@127.0.0.1&gt;</entry>
<entry name="reg_proxy">&lt;sip:127.0.0.1:9;transport=tls&gt;</entry>
</section>
</provision>'
  program "$tmp/seed" "$build/norvo-telecom" --provision "$xml" >"$tmp/seed.log" 2>&1 &
  pid=$!
  wait_for "[ -s $tmp/seed/NorvoTelecom/config.json ]" 30 || die "the program saved no line ($tmp/seed.log)"
  kill "$pid"
  wait "$pid" 2>/dev/null
}

# wait_for COMMAND SECONDS: polls COMMAND every 20 ms until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.02
  done
}

now_ns() { date +%s%N; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }

rss_mb() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }

# first_frame.py PID SPAWN_NS CLEAR_RGB_HEX: polls the X server every 5 ms through
# libX11 (ctypes) for a viewable top-level window of PID (_NET_WM_PID, which GLFW
# sets) whose pixels (a 16-pixel grid) hold the clear colour and more than four colours;
# prints "SECONDS_SINCE_SPAWN WINDOW_ID". ImageMagick and xdotool take 0.1-0.9 s
# per call on a loaded machine, too coarse for this.
write_first_frame_probe() {
  cat >"$1" <<'PYTHON'
import ctypes
import sys
import time
from ctypes import c_int, c_long, c_ulong, c_uint, c_void_p, c_char_p, POINTER, byref

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = c_void_p
x11.XOpenDisplay.argtypes = [c_char_p]
x11.XDefaultRootWindow.restype = c_ulong
x11.XDefaultRootWindow.argtypes = [c_void_p]
x11.XInternAtom.restype = c_ulong
x11.XInternAtom.argtypes = [c_void_p, c_char_p, c_int]
x11.XQueryTree.argtypes = [c_void_p, c_ulong, POINTER(c_ulong), POINTER(c_ulong), POINTER(POINTER(c_ulong)), POINTER(c_uint)]
x11.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, c_long, c_long, c_int, c_ulong, POINTER(c_ulong),
                                   POINTER(c_int), POINTER(c_ulong), POINTER(c_ulong), POINTER(c_void_p)]
x11.XFree.argtypes = [c_void_p]
x11.XGetImage.restype = c_void_p
x11.XGetImage.argtypes = [c_void_p, c_ulong, c_int, c_int, c_uint, c_uint, c_ulong, c_int]
x11.XGetPixel.restype = c_ulong
x11.XGetPixel.argtypes = [c_void_p, c_int, c_int]
x11.XDestroyImage.argtypes = [c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda d, e: 0)
x11.XSetErrorHandler(ERROR_HANDLER)

class Attrs(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", c_void_p), ("root", c_ulong), ("class_", c_int), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int), ("backing_planes", c_ulong),
                ("backing_pixel", c_ulong), ("save_under", c_int), ("colormap", c_ulong), ("map_installed", c_int),
                ("map_state", c_int), ("all_event_masks", c_long), ("your_event_mask", c_long),
                ("do_not_propagate_mask", c_long), ("override_redirect", c_int), ("screen", c_void_p)]
x11.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, POINTER(Attrs)]

pid, t0_ns, clear = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
d = x11.XOpenDisplay(None)
root = x11.XDefaultRootWindow(d)
pid_atom = x11.XInternAtom(d, b"_NET_WM_PID", 0)

def windows(w):
    r, p, children, n = c_ulong(), c_ulong(), POINTER(c_ulong)(), c_uint()
    if not x11.XQueryTree(d, w, byref(r), byref(p), byref(children), byref(n)):
        return []
    kids = [children[i] for i in range(n.value)]
    if children:
        x11.XFree(children)
    return kids + [g for k in kids for g in windows(k)]

def owner(w):
    t, f, n, after, prop = c_ulong(), c_int(), c_ulong(), c_ulong(), c_void_p()
    if x11.XGetWindowProperty(d, w, pid_atom, 0, 1, 0, 6, byref(t), byref(f), byref(n), byref(after), byref(prop)) != 0:
        return None
    value = ctypes.cast(prop, POINTER(c_ulong))[0] if prop and n.value else None
    if prop:
        x11.XFree(prop)
    return value

def drawn(w, a):
    img = x11.XGetImage(d, w, 0, 0, a.width, a.height, 0xFFFFFFFF, 2)
    if not img:
        return False
    seen = {x11.XGetPixel(img, x, y) & 0xFFFFFF for y in range(2, a.height, 16) for x in range(2, a.width, 16)}
    x11.XDestroyImage(img)
    return clear in seen and len(seen) > 4

deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    for w in windows(root):
        if owner(w) != pid:
            continue
        a = Attrs()
        if x11.XGetWindowAttributes(d, w, byref(a)) and a.map_state == 2 and a.width >= 400 and drawn(w, a):
            print("%.3f %d" % ((time.time_ns() - t0_ns) / 1e9, w))
            sys.exit(0)
    time.sleep(0.005)
sys.exit(1)
PYTHON
}

# idle PID: prints "CPU% RSS_MB XVFB_CPU%" over IDLE_SECONDS.
idle() {
  local pid=$1 hz t0 t1 c0 c1 x0 x1
  hz=$(getconf CLK_TCK)
  t0=$(now_ns); c0=$(cpu_ticks "$pid"); x0=$(cpu_ticks "$XVFB_PID")
  sleep "$IDLE_SECONDS"
  t1=$(now_ns); c1=$(cpu_ticks "$pid"); x1=$(cpu_ticks "$XVFB_PID")
  [ -n "$c1" ] || { echo "- - -"; return; }
  awk -v c="$((c1 - c0))" -v x="$((x1 - x0))" -v hz="$hz" -v ns="$((t1 - t0))" -v rss="$(rss_mb "$pid")" \
    'BEGIN { s = ns / 1e9; printf "%.2f %s %.2f\n", 100 * c / hz / s, rss, 100 * x / hz / s }'
}

measure() {
  local name=$1 run=$2 tmp=$3 keep=$4
  shift 4
  local t0 pid w first shown hidden
  t0=$(now_ns)
  "$@" >"$tmp/$name-$run.log" 2>&1 &
  pid=$!
  if ! read -r first w < <(/usr/bin/python3 "$tmp/first_frame.py" "$pid" "$t0" "${CLEAR_COLOUR}"); then
    echo "window_bench: $name showed no frame (log: $tmp/$name-$run.log)" >&2
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    return 1
  fi
  [ -z "$keep" ] || /usr/bin/import -silent -window "$w" "$keep/$name-$run.png"
  sleep "$(awk -v ns="$(($(now_ns) - t0))" -v s=$SETTLE_SECONDS -v f="$first" \
    'BEGIN { e = ns / 1e9; d = s - e; if (f + 2 - e > d) d = f + 2 - e; print (d > 0 ? d : 0) }')"
  shown=$(idle "$pid")

  # Close it as the window manager does (openbox: Alt+F4 sends WM_DELETE_WINDOW).
  xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4 2>/dev/null
  if ! wait_for "xwininfo -id $w 2>/dev/null | grep -q IsUnMapped" 10; then
    echo "window_bench: $name did not hide on close" >&2
    hidden="- - -"
  else
    sleep 1
    hidden=$(idle "$pid")
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  read -r sc sr sx <<<"$shown"
  read -r hc hr hx <<<"$hidden"
  printf '%-22s %4s %9s s %9s%% %7s MB %9s%% %8s MB %10s%% %10s%%\n' "$name" "$run" "$first" "$sc" "$sr" \
    "$hc" "$hr" "$sx" "$hx"
}

if [ "${1:-}" = --in-session ]; then
  shift
  measure_session "$@"
  exit $?
fi

# ---- stage 2: private display and window manager -------------------------
if [ "${1:-}" = --in-display ]; then
  shift
  tmp=$1
  [ "$(id -u)" -ne 0 ] || ip link set lo up 2>/dev/null
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait' EXIT
  Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -br 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  pids+=($!)
  export XVFB_PID=$!
  wait_for "[ -s $tmp/display ]" 10 || die "Xvfb did not start ($tmp/xvfb.log)"
  export DISPLAY=":$(cat "$tmp/display")"
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  pids+=($!)
  wait_for "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" 10 ||
    die "openbox did not start"
  NO_AT_BRIDGE=1 dbus-run-session -- /bin/bash "$0" --in-session "$@"
  exit $?
fi

# ---- stage 1: options, checks, private network ---------------------------
runs=3
build=$REPO/build
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || die "-n needs a number of runs"; runs=$2; shift ;;
    -b) [ -d "${2:-}" ] || die "-b needs a build folder"; build=$(cd "$2" && pwd); shift ;;
    -k) [ -n "${2:-}" ] || die "-k needs a folder"; mkdir -p "$2" && keep=$(cd "$2" && pwd); shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
  shift
done
for f in "$build/norvo-telecom" "$build/bench/bare_window"; do
  [ -x "$f" ] || die "$f is missing: cmake --build $build --target norvo-telecom bare_window"
done
for tool in Xvfb openbox xdotool xwininfo xprop dbus-run-session /usr/bin/import /usr/bin/convert /usr/bin/python3; do
  command -v "$tool" >/dev/null || die "missing $tool (scripts/setup.sh installs it)"
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/window-bench.XXXXXX") || die "cannot make a temporary folder"
trap 'rm -rf "$tmp"' EXIT
echo "window_bench: $runs run(s), idle over ${IDLE_SECONDS} s from ${SETTLE_SECONDS} s after spawn (2 s after the first frame at least);" \
  "program: empty data folder, then one saved line (see --help)"
netns=()
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  netns=(unshare -n)
else
  echo "window_bench: not root, running in the current network (web addresses point at 127.0.0.1:9)"
fi
"${netns[@]}" /bin/bash "$0" --in-display "$tmp" "$runs" "$build" "$keep"
