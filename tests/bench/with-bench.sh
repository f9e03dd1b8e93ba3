#!/bin/bash
# with-bench.sh [OPTIONS] -- CMD [ARGS...]
# Runs CMD inside a fresh private network + PID namespace with the SIP bench
# up (Kamailio, baresip peers, a sound server), then takes the bench down and
# exits with CMD's status. All generated files go to a new temporary run
# folder, removed after a successful run and kept (path printed) otherwise.
#
# Options:
#   -p, --peer USER:PW:SOURCE[:OPT,...]  baresip far end (repeatable; SOURCE = tone Hz
#                                        or WAV file; OPT = pcmu, rtp, manual).
#                                        Default: 101:pw101secret:1000 and 102:pw102secret:2000
#   --no-peers                           start no baresip peer
#   -u, --user USER:PW                   extra registrar user (repeatable)
#   --no-pulse                           do not start the sound server
#   --sound-server pulseaudio|pipewire   which one (default $NORVO_TEST_SOUND_SERVER,
#                                        else pulseaudio)
#   --net                                the registrar also on 192.0.2.1:5061, reached
#                                        from the phone's address on a veth (bench.sh)
#   --nonce-expire SECONDS               digest nonce lifetime (default 300)
#   --open-register                      the registrar takes REGISTER without a challenge
#   --outbound SECONDS                   the registrar requires outbound, with this Flow-Timer
#   --presence                           the registrar serves dialog state (SUBSCRIBE
#                                        Event: dialog) for the calls crossing it
#   --refuse-subscribe                   the registrar answers every SUBSCRIBE 489
#   --limit SECONDS                      time limit for CMD (default 900)
#   --keep                               keep the run folder even after success
#
# Needs root, or an unprivileged user allowed to make user namespaces
# (`unshare -r`); fails with a clear message otherwise.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)

die() { echo "with-bench: $*" >&2; exit 2; }

# ---- inside the namespace (internal entry point) -------------------------
if [ "${1:-}" = --inside-namespace ]; then
  shift
  start_args=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do start_args+=("$1"); shift; done
  shift
  limit=$NORVO_BENCH_LIMIT
  ip link set lo up || { echo "with-bench: cannot bring lo up" >&2; exit 1; }
  if ! "$HERE/bench.sh" start "${start_args[@]}"; then
    "$HERE/bench.sh" stop
    "$HERE/bench.sh" logs 40 >&2
    echo "with-bench: the bench did not start" >&2
    exit 1
  fi
  # shellcheck source=/dev/null
  . "$NORVO_BENCH_RUN/bench.env"
  fg=()
  [ -t 0 ] && fg=(--foreground)     # an interactive CMD keeps the terminal
  timeout "${fg[@]}" -k 10 "$limit" "$@"
  rc=$?
  [ $rc -eq 124 ] && echo "with-bench: CMD ran past the ${limit}s limit and was stopped" >&2
  "$HERE/bench.sh" stop
  if [ $rc -ne 0 ]; then
    "$HERE/bench.sh" logs 40 >&2
    echo "with-bench: CMD exited with status $rc" >&2
  fi
  exit $rc
fi

# ---- outside: options, checks, run folder, namespace ---------------------
args=()
peers_given=0
limit=900
keep=0
pulse=1
server=${NORVO_TEST_SOUND_SERVER:-pulseaudio}
while [ $# -gt 0 ]; do
  case "$1" in
    -p|--peer) [ $# -ge 2 ] || die "$1 needs USER:PW:SOURCE"; args+=(-p "$2"); peers_given=1; shift ;;
    --no-peers) peers_given=1 ;;
    -u|--user) [ $# -ge 2 ] || die "$1 needs USER:PW"; args+=(-u "$2"); shift ;;
    --no-pulse) args+=(--no-pulse); pulse=0 ;;
    --sound-server)
      [ $# -ge 2 ] && [[ "$2" =~ ^(pulseaudio|pipewire)$ ]] || die "$1 needs pulseaudio or pipewire"
      server=$2; shift ;;
    --open-register) args+=(--open-register) ;;
    --outbound) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || die "$1 needs SECONDS"; args+=(--outbound "$2"); shift ;;
    --presence) args+=(--presence) ;;
    --refuse-subscribe) args+=(--refuse-subscribe) ;;
    --net) args+=(--net) ;;
    --nonce-expire) [ $# -ge 2 ] || die "$1 needs SECONDS"; args+=(--nonce-expire "$2"); shift ;;
    --limit) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || die "$1 needs SECONDS"; limit=$2; shift ;;
    --keep) keep=1 ;;
    --) shift; break ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) die "unknown option $1 (see --help)" ;;
    *) break ;;
  esac
  shift
done
[ $# -gt 0 ] || die "usage: $0 [OPTIONS] -- CMD [ARGS...] (see --help)"
[ $peers_given -eq 1 ] || args+=(-p 101:pw101secret:1000 -p 102:pw102secret:2000)

args+=(--sound-server "$server")
tools="kamailio kamcmd baresip sipp pactl openssl ss ip unshare timeout flock md5sum"
if [ $pulse -eq 1 ]; then
  case "$server" in
    pulseaudio) tools="$tools pulseaudio" ;;
    pipewire) tools="$tools pipewire pipewire-pulse wireplumber dbus-daemon" ;;
  esac
fi
missing=""
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ -z "$missing" ] || die "missing programs:$missing (install them with: scripts/setup.sh --test)"

# namespaces: root directly; otherwise a user namespace mapping us to root
ns_user=()
if [ "$(id -u)" -ne 0 ]; then
  if unshare -r --net --pid --fork --mount-proc true 2>/dev/null; then
    ns_user=(--map-root-user)
  else
    die "needs root (or unprivileged user namespaces for 'unshare -r') to create the private network namespace; run it as root"
  fi
fi

# a fresh run folder, never inside the source tree
parent=${NORVO_BENCH_TMPDIR:-${TMPDIR:-/tmp}}
run=$(mktemp -d "$parent/norvo-bench.XXXXXX") || die "cannot create a run folder in $parent"
run=$(cd "$run" && pwd -P)
case "$run/" in
  "$(cd "$REPO" && pwd -P)"/*) rm -rf "$run"; die "the run folder must be outside the source tree ($run)" ;;
esac

# start from a clean slate: an outer bench's variables must not leak in
for v in $(compgen -v NORVO_BENCH_); do
  case "$v" in NORVO_BENCH_WAIT|NORVO_BENCH_TMPDIR|NORVO_BENCH_TRACE) ;; *) unset "$v" ;; esac
done
unset PULSE_SERVER PULSE_CLIENTCONFIG
export NORVO_BENCH_RUN=$run NORVO_BENCH_LIMIT=$limit

# The inner shell is PID 1 of the new PID namespace: when it exits, the kernel
# kills whatever is left there. The outer timeout is only a safety net.
timeout -k 10 $((limit + 120)) unshare "${ns_user[@]}" --net --pid --fork --kill-child --mount-proc \
  /bin/bash "$HERE/with-bench.sh" --inside-namespace "${args[@]}" -- "$@"
rc=$?
if [ $rc -eq 0 ] && [ $keep -eq 0 ]; then
  rm -rf "$run"
else
  echo "with-bench: run folder kept: $run" >&2
fi
exit $rc
