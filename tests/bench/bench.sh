#!/bin/bash
# SIP test bench control: Kamailio (TLS registrar/proxy), baresip far ends and
# a private sound server (PulseAudio, or PipeWire with pipewire-pulse; the
# default is $NORVO_TEST_SOUND_SERVER, else PulseAudio), all living in the run
# folder $NORVO_BENCH_RUN. Meant to run inside the private network namespace
# made by with-bench.sh.
#
#   bench.sh start [--no-pulse] [--sound-server pulseaudio|pipewire] [--nonce-expire S]
#                  [--open-register] [--outbound FLOW_TIMER] [--presence]
#                  [--refuse-subscribe] [-u USER:PW]... [-p PEER]...
#   bench.sh stop | status | logs [LINES] | env
#   bench.sh peer [--pcmu-only] [--no-srtp] [--manual-answer] USER:PW:SOURCE[:OPT,...]
#   bench.sh peer-stop USER
#   bench.sh user USER:PW                 add or change a user while running
#   bench.sh wait-registered USER [SECONDS]
#   bench.sh bind USER PORT [udp|tcp]     location binding without REGISTER (SIPp UAS)
#   bench.sh unbind USER
#   bench.sh net-up [ADDR] | net-down     the phone's network (see --net)
#   bench.sh net-move ADDR                the phone's address moves to ADDR
#   bench.sh registrar-stop | registrar-start | registrar-freeze | registrar-thaw
#
# --net: Kamailio also listens on tls:192.0.2.1:5061, reached through a veth
# interface "net0" carrying the phone's own TEST-NET-1 address (default
# 192.0.2.10). Both exist only inside the private namespace; nothing is
# routed out of it. net-down removes the phone's address and the route, so
# the registrar is unreachable until net-up.
#
# PEER is USER:PASSWORD:SOURCE[:OPT,...]; SOURCE is a tone in Hz or a WAV file,
# OPT one of pcmu (offer only PCMU), rtp (no SRTP), manual (no auto-answer).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
RUN=${NORVO_BENCH_RUN:-}
REALM=bench.test
WAIT_S=${NORVO_BENCH_WAIT:-10}          # deadline of each readiness wait
MAX_PEERS=10
DEFAULT_USERS=(100:pw100secret 101:pw101secret 102:pw102secret 103:pw103secret
               104:pw104secret 105:pw105secret)

die() { echo "bench: $*" >&2; exit 1; }
# milliseconds since the epoch, without starting a process (they are slow to
# start on a loaded CI machine and the readiness loops run many checks)
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }

[ -n "$RUN" ] || die "NORVO_BENCH_RUN is not set (run through tests/bench/with-bench.sh)"
CTL="unix:$RUN/kamailio_ctl"
PIDS=$RUN/pids
kam() { kamcmd -s "$CTL" "$@"; }

# wait_for WHAT PID CHECK...: poll CHECK every 50 ms until it succeeds; give up
# after WAIT_S seconds, or at once when PID (if not empty) has died.
wait_for() {
  local what=$1 pid=$2 t0 end
  shift 2
  t0=$(now_ms)
  end=$((t0 + WAIT_S * 1000))
  until "$@" >/dev/null 2>&1; do
    if [ -n "$pid" ] && ! alive "$pid"; then die "$what: process $pid exited"; fi
    (( $(now_ms) < end )) || die "timeout after ${WAIT_S}s waiting for $what"
    sleep 0.05
  done
  [ -z "${NORVO_BENCH_TRACE:-}" ] || echo "bench: $what after $(( $(now_ms) - t0 )) ms" >&2
}

# A zombie counts as gone: daemons outlive the shell that started them and
# the namespace's init may reap them late.
alive() {
  local stat
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}

# listening PROTO PORT: a socket bound to 127.0.0.1:PORT (tcp: in LISTEN state)
listening() {
  local want addr st
  printf -v want '0100007F:%04X' "$2"
  while read -r _ addr _ st _; do
    [ "$addr" = "$want" ] || continue
    [ "$1" = udp ] || [ "$st" = 0A ] && return 0
  done < "/proc/net/$1"
  return 1
}
tcp_listening() { listening tcp "$1"; }
udp_listening() { listening udp "$1"; }
tls_verified() {
  openssl s_client -connect 127.0.0.1:5061 -CAfile "$RUN/pki/ca.crt" -verify_ip 127.0.0.1 \
    -verify_return_error -brief </dev/null 2>&1 | grep -q "Verification: OK"
}
registered() { kam ul.lookup location "s:$1" 2>/dev/null | grep -q "Address:"; }
# on PipeWire the default sink is set once the session manager has seen the devices
pulse_ready() { pactl info | grep -q "^Default Sink: norvo_spk$" && pactl list short sources | grep -q norvo_mic2; }

# ---------------------------------------------------------------- the phone's network
NET_REGISTRAR=192.0.2.1
NET_ADDR=192.0.2.10
net_tls_verified() {
  openssl s_client -connect $NET_REGISTRAR:5061 -CAfile "$RUN/pki/ca.crt" -verify_ip $NET_REGISTRAR \
    -verify_return_error -brief </dev/null 2>&1 | grep -q "Verification: OK"
}
# The registrar's address is a local route on lo whose preferred source is
# the phone's address on net0: connections to it leave from that address, as
# they would from a host on a real network.
net_up() {
  local addr=${1:-$NET_ADDR}
  ip link show net0 >/dev/null 2>&1 || {
    ip link add net0 type veth peer name net0peer
    ip link set net0peer up
    ip link set net0 up
  }
  ip addr replace "$addr/24" dev net0
  ip route replace local $NET_REGISTRAR/32 dev lo src "$addr"
}
# signal_kamailio SIG: Kamailio's main process and its workers (its children)
signal_kamailio() {
  local main
  main=$(cat "$PIDS/kamailio.pid")
  # shellcheck disable=SC2046
  kill -"$1" "$main" $(ps -o pid= --ppid "$main")
}
net_down() {
  ip route del local $NET_REGISTRAR/32 dev lo 2>/dev/null || true
  ip addr flush dev net0 2>/dev/null || true
}
net_move() {
  local new=${1:?net-move ADDR} old
  old=$(ip -4 -o addr show dev net0 | awk '{print $4}')
  # the old address goes first (as when a laptop changes networks); with
  # both in one subnet, removing the first would also remove the second
  [ -z "$old" ] || [ "$old" = "$new/24" ] || ip addr del "$old" dev net0
  ip addr add "$new/24" dev net0
  ip route replace local $NET_REGISTRAR/32 dev lo src "$new"
}

# term_wait PIDFILE...: TERM the processes, wait up to 3 s, then KILL.
term_wait() {
  local pids=() f p any end
  for f in "$@"; do
    [ -e "$f" ] || continue
    pids+=("$(cat "$f")")
    rm -f "$f"
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  end=$(( $(now_ms) + 3000 ))
  while (( $(now_ms) < end )); do
    any=0
    for p in "${pids[@]}"; do if alive "$p"; then any=1; fi; done
    [ $any -eq 0 ] && return 0
    sleep 0.02
  done
  for p in "${pids[@]}"; do
    if alive "$p"; then
      echo "bench: pid $p ignored TERM for 3 s, killing it" >&2
      kill -KILL "$p" 2>/dev/null || true
    fi
  done
}

# users.list: USER:PASSWORD lines, a later line for a user replaces the
# earlier one. users.cfg: the same as Kamailio's HA1 table (mkusers.sh).
add_user() {
  local user=${1%%:*} pass=${1#*:}
  [[ "$user" =~ ^[A-Za-z0-9_]+$ ]] || die "bad user name '$user' (letters, digits, _)"
  [[ "$1" == *:* && "$pass" =~ ^[^:[:space:]]+$ ]] || die "user '$user' needs a password without ':' or spaces (USER:PASSWORD)"
  printf '%s\n' "$1" >> "$RUN/users.list"
}
# load_users: USER_ORDER (first-seen order) and USER_PASS[user] from users.list
load_users() {
  local line u
  USER_ORDER=()
  declare -gA USER_PASS=()
  while IFS= read -r line; do
    u=${line%%:*}
    [ -n "${USER_PASS[$u]+set}" ] || USER_ORDER+=("$u")
    USER_PASS[$u]=${line#*:}
  done < "$RUN/users.list"
}
# ha1_of USER: the HA1 Kamailio holds for USER (last line of users.cfg wins)
ha1_of() {
  local line h="" re='^\$sht\(ha1=>([^)]*)\) = "([0-9a-f]{32})";'
  while IFS= read -r line; do
    [[ "$line" =~ $re ]] && [ "${BASH_REMATCH[1]}" = "$1" ] && h=${BASH_REMATCH[2]}
  done < "$RUN/users.cfg"
  echo "$h"
}
# a user added while Kamailio runs goes into users.cfg and, over the ctl socket, its table
add_user_live() {
  add_user "$1"
  "$HERE/mkusers.sh" "$REALM" "$1" >> "$RUN/users.cfg"
  if [ -S "$RUN/kamailio_ctl" ]; then
    # "s:" keeps kamcmd from sending a numeric user name as an integer;
    # kamcmd exits 0 on RPC errors, hence the check of its output
    local out
    out=$(kam htable.sets ha1 "s:${1%%:*}" "s:$(ha1_of "${1%%:*}")" 2>&1)
    [[ "$out" != *error* ]] || die "cannot add user ${1%%:*} to Kamailio: $out"
  fi
}
user_env() {  # user_env USER: the variables describing one user
  local up=${1^^}
  load_users
  printf 'NORVO_BENCH_USER_%s_PASSWORD=%s\n' "$up" "${USER_PASS[$1]}"
  printf 'NORVO_BENCH_USER_%s_HA1=%s\n' "$up" "$(ha1_of "$1")"
}

# ---------------------------------------------------------------- peers

# start_peer [flags] SPEC: writes the config, starts baresip; does not wait.
# Prints the peer's user name.
start_peer() {
  local flags=() peer_arg user pass src opts i sport cport rtp d
  while [[ "${1:-}" == --* ]]; do flags+=("$1"); shift; done
  peer_arg=${1:-}
  [ -n "$peer_arg" ] || die "peer: missing USER:PASSWORD:SOURCE"
  IFS=: read -r user pass src opts <<<"$peer_arg"
  [ -n "$user" ] && [ -n "$pass" ] && [ -n "$src" ] ||
    die "peer '$peer_arg': expected USER:PASSWORD:SOURCE[:OPT,...]"
  local o
  for o in ${opts//,/ }; do
    case "$o" in
      pcmu) flags+=(--pcmu-only) ;;
      rtp) flags+=(--no-srtp) ;;
      manual) flags+=(--manual-answer) ;;
      ptime=[1-9]*) flags+=(--ptime "${o#ptime=}") ;;
      *) die "peer '$peer_arg': unknown option '$o' (pcmu, rtp, manual, ptime=MS)" ;;
    esac
  done
  [ ! -e "$PIDS/peer-$user.pid" ] || die "peer $user is already running"
  # ports come from a per-run counter, under a lock so tests may start peers in parallel
  exec 9>"$RUN/peers.lock"
  flock -w 10 9 || die "peer: cannot lock $RUN/peers.lock"
  i=$(cat "$RUN/peers.next" 2>/dev/null || echo 0)
  (( i < MAX_PEERS )) || die "peer: at most $MAX_PEERS peers per run"
  echo $((i + 1)) > "$RUN/peers.next"
  flock -u 9
  sport=$((15100 + i * 10)) cport=$((4410 + i)) rtp=$((20000 + i * 100))
  d="$RUN/peer-$user"
  rm -rf "$d"
  "$HERE/mkpeer.sh" "${flags[@]}" "$d" "$user" "$pass" "$sport" "$cport" "$rtp" "$RUN/pki/ca.crt" "$src"
  {
    printf 'NORVO_BENCH_PEER_%s_CTRL=%s\n' "${user^^}" "$cport"
    printf 'NORVO_BENCH_PEER_%s_URI=sip:%s@127.0.0.1\n' "${user^^}" "$user"
    printf 'NORVO_BENCH_PEER_%s_SOURCE=%s\n' "${user^^}" "$src"
    printf 'NORVO_BENCH_PEER_%s_SND=%s\n' "${user^^}" "$d/snd"
    printf 'NORVO_BENCH_PEER_%s_LOG=%s\n' "${user^^}" "$RUN/baresip-$user.log"
  } > "$d/peer.env"
  load_users
  if [ "${USER_PASS[$user]:-}" != "$pass" ]; then
    add_user_live "$user:$pass"
  fi
  stdbuf -oL -eL baresip -f "$d" -v -s </dev/null >"$RUN/baresip-$user.log" 2>&1 9>&- &
  echo $! > "$PIDS/peer-$user.pid"
  printf 'NORVO_BENCH_PEER_%s_PID=%s\n' "${user^^}" "$!" >> "$d/peer.env"
  echo "$user"
}

wait_peer() {
  local user=$1 pid cport
  pid=$(cat "$PIDS/peer-$user.pid")
  cport=$(sed -n "s/^NORVO_BENCH_PEER_${user^^}_CTRL=//p" "$RUN/peer-$user/peer.env")
  wait_for "peer $user control port $cport" "$pid" tcp_listening "$cport"
  wait_for "peer $user registration" "$pid" registered "$user"
}

cmd_peer() {
  local user
  user=$(start_peer "$@")
  wait_peer "$user"
  cat "$RUN/peer-$user/peer.env"
  user_env "$user"
}

cmd_peer_stop() {
  [ -n "${1:-}" ] || die "peer-stop: missing USER"
  [ -e "$PIDS/peer-$1.pid" ] || die "peer-stop: no running peer $1"
  term_wait "$PIDS/peer-$1.pid"
}

# ---------------------------------------------------------------- start/stop

start_kamailio() {
  mkdir -p "$RUN/sipdump"
  cp "$HERE/kamailio/kamailio.cfg" "$RUN/kamailio.cfg"
  if [ -e "$RUN/presence" ]; then
    # dialog state tables, empty at every start: a restarted registrar has
    # forgotten every subscription and every published state
    rm -rf "$RUN/db" && mkdir -p "$RUN/db"
    for t in version presentity active_watchers watchers xcap pua; do
      cp "/usr/share/kamailio/dbtext/kamailio/$t" "$RUN/db/$t"
    done
  fi
  sed "s#@PKI@#$RUN/pki#g" "$HERE/kamailio/tls.cfg.in" > "$RUN/tls.cfg"
  local u ups=()
  load_users
  for u in "${USER_ORDER[@]}"; do ups+=("$u:${USER_PASS[$u]}"); done
  "$HERE/mkusers.sh" "$REALM" "${ups[@]}" > "$RUN/users.cfg"
  # -DD: stay in the foreground so $! is the main process; no -P pid file
  kamailio -f "$RUN/kamailio.cfg" -Y "$RUN" -E -DD -m 64 -M 8 \
    -A "BENCH_CTL=\"$CTL\"" -A "BENCH_TLSCFG=\"$RUN/tls.cfg\"" \
    -A "BENCH_DUMPDIR=\"$RUN/sipdump\"" -A "BENCH_NONCE_EXPIRE=$(cat "$RUN/nonce_expire")" \
    $( [ ! -e "$RUN/net" ] || echo -A BENCH_NET ) \
    $( [ ! -e "$RUN/open_register" ] || echo -A BENCH_OPEN_REGISTER ) \
    $( [ ! -e "$RUN/flow_timer" ] || echo -A "BENCH_FLOW_TIMER=$(cat "$RUN/flow_timer")" ) \
    $( [ ! -e "$RUN/presence" ] || echo -A BENCH_PRESENCE -A "BENCH_DB=\"text://$RUN/db\"" ) \
    $( [ ! -e "$RUN/refuse_subscribe" ] || echo -A BENCH_REFUSE_SUBSCRIBE ) \
    >"$RUN/kamailio.log" 2>&1 &
  echo $! > "$PIDS/kamailio.pid"
}

wait_kamailio() {
  local pid
  pid=$(cat "$PIDS/kamailio.pid")
  wait_for "kamailio TLS ports 5061-5064" "$pid" tcp_listening 5064
  wait_for "kamailio UDP port 5060" "$pid" udp_listening 5060
  wait_for "kamailio TLS handshake on 5061" "$pid" tls_verified
  wait_for "kamailio control socket" "$pid" kam core.uptime
  [ ! -e "$RUN/net" ] || ! ip route show table local | grep -q "^local $NET_REGISTRAR " ||
    wait_for "kamailio TLS handshake on $NET_REGISTRAR:5061" "$pid" net_tls_verified
}

pulse_env() {
  export PULSE_SERVER="unix:$RUN/pulse/native"
  export PULSE_CLIENTCONFIG="$RUN/pulse/client.conf"
}

# The sound server: PulseAudio, or PipeWire behind pipewire-pulse (bench.sh
# start --sound-server pipewire); both serve the same devices on the same
# socket, $RUN/pulse/native.
start_sound_server() {
  local p=$RUN/pulse
  mkdir -p "$p/home" "$p/runtime"
  chmod 700 "$p" "$p/home" "$p/runtime"
  printf 'autospawn = no\ndefault-server = unix:%s/native\n' "$p" > "$p/client.conf"
  echo "$1" > "$p/server"
  case "$1" in
    pulseaudio) start_pulse "$p" ;;
    pipewire) start_pipewire "$p" ;;
  esac
}

start_pulse() {
  local p=$1
  cat > "$p/bench.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$p/native
load-module module-null-sink sink_name=norvo_spk sink_properties=device.description="Norvo\\ Test\\ Speaker"
load-module module-null-sink sink_name=norvo_spk2 sink_properties=device.description="Norvo\\ Test\\ Headset"
load-module module-null-source source_name=norvo_mic description="Norvo Test Microphone"
load-module module-null-source source_name=norvo_mic2 description="Norvo Test Headset Microphone"
set-default-sink norvo_spk
set-default-source norvo_mic
PA
  # -n: none of the default modules (no D-Bus, X11, ALSA or udev discovery)
  # no session bus on purpose: an unreachable address keeps it from autolaunching one
  HOME=$p/home XDG_RUNTIME_DIR=$p/runtime DBUS_SESSION_BUS_ADDRESS="unix:path=$p/no-bus" \
    pulseaudio -n -F "$p/bench.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
      --use-pid-file=no --log-target=stderr --log-level=notice >"$RUN/pulseaudio.log" 2>&1 &
  echo $! > "$PIDS/pulseaudio.pid"
}

# pipewire_node NAME DESCRIPTION CLASS PRIORITY: a null device of the graph;
# the highest priority of its class becomes the default.
pipewire_node() {
  cat <<NODE
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = "$1" node.description = "$2"
             media.class = "$3" audio.position = [ MONO ] priority.session = $4 priority.driver = $4
             monitor.channel-volumes = true object.linger = true } }
NODE
}

# PipeWire, its session manager (which wants a session bus: a private one)
# and pipewire-pulse; the devices come from PipeWire's own configuration, so
# they outlive a restart of pipewire-pulse.
start_pipewire() {
  local p=$1
  mkdir -p "$p/config/pipewire/pipewire.conf.d"
  {
    echo "context.objects = ["
    pipewire_node norvo_spk "Norvo Test Speaker" Audio/Sink 2000
    pipewire_node norvo_spk2 "Norvo Test Headset" Audio/Sink 1000
    pipewire_node norvo_mic "Norvo Test Microphone" Audio/Source/Virtual 2000
    pipewire_node norvo_mic2 "Norvo Test Headset Microphone" Audio/Source/Virtual 1000
    echo "]"
  } > "$p/config/pipewire/pipewire.conf.d/norvo-bench.conf"
  local env=(env -u DISPLAY -u PULSE_SERVER HOME="$p/home" XDG_RUNTIME_DIR="$p/runtime"
             XDG_CONFIG_HOME="$p/config" XDG_STATE_HOME="$p/home" PULSE_RUNTIME_PATH="$p"
             DBUS_SESSION_BUS_ADDRESS="unix:path=$p/bus")
  "${env[@]}" dbus-daemon --session --nofork --address="unix:path=$p/bus" >"$RUN/dbus.log" 2>&1 &
  echo $! > "$PIDS/dbus.pid"
  wait_for "the sound server's session bus" "$(cat "$PIDS/dbus.pid")" test -S "$p/bus"
  "${env[@]}" pipewire >"$RUN/pipewire.log" 2>&1 &
  echo $! > "$PIDS/pipewire.pid"
  wait_for "pipewire" "$(cat "$PIDS/pipewire.pid")" test -S "$p/runtime/pipewire-0"
  "${env[@]}" wireplumber >"$RUN/wireplumber.log" 2>&1 &
  echo $! > "$PIDS/wireplumber.pid"
  "${env[@]}" pipewire-pulse >"$RUN/pipewire-pulse.log" 2>&1 &
  echo $! > "$PIDS/pipewire-pulse.pid"
}

wait_sound_server() {
  pulse_env
  local front=pulseaudio
  [ "$(cat "$RUN/pulse/server")" = pulseaudio ] || front=pipewire-pulse
  wait_for "$front (pactl info)" "$(cat "$PIDS/$front.pid")" pulse_ready
}

write_env() {
  local f=$RUN/bench.env u l
  {
    printf '# written by tests/bench/bench.sh start\n'
    printf 'export NORVO_BENCH_RUN=%q\n' "$RUN"
    printf 'export NORVO_BENCH_DIR=%q\n' "$HERE"
    printf 'export NORVO_BENCH_CA=%q\n' "$RUN/pki/ca.crt"
    printf 'export NORVO_BENCH_REALM=%q\n' "$REALM"
    printf 'export NORVO_BENCH_DOMAIN=127.0.0.1\n'
    printf 'export NORVO_BENCH_REGISTRAR=127.0.0.1:5061\n'
    printf 'export NORVO_BENCH_PROXY=%q\n' "sip:127.0.0.1:5061;transport=tls"
    printf 'export NORVO_BENCH_TLS_WRONG_HOST=127.0.0.1:5062\n'
    printf 'export NORVO_BENCH_TLS_UNKNOWN_CA=127.0.0.1:5063\n'
    printf 'export NORVO_BENCH_TLS_EXPIRED=127.0.0.1:5064\n'
    printf 'export NORVO_BENCH_TLS_ALT_PORT=127.0.0.1:443\n'
    printf 'export NORVO_BENCH_SIP_UDP=127.0.0.1:5060\n'
    printf 'export NORVO_BENCH_SIP_TCP=127.0.0.1:5060\n'
    printf 'export NORVO_BENCH_KAMAILIO_CTL=%q\n' "$CTL"
    printf 'export NORVO_BENCH_SIPDUMP=%q\n' "$RUN/sipdump"
    printf 'export NORVO_DNS_SERVERS=127.0.0.1:53\n'
    if [ -e "$RUN/net" ]; then
      printf 'export NORVO_BENCH_NET_PROXY=%q\n' "sip:$NET_REGISTRAR:5061;transport=tls"
      printf 'export NORVO_BENCH_NET_REGISTRAR=%q\n' "$NET_REGISTRAR"
      printf 'export NORVO_BENCH_NET_ADDR=%q\n' "$NET_ADDR"
    fi
    load_users
    for u in "${USER_ORDER[@]}"; do
      printf 'export NORVO_BENCH_USER_%s_PASSWORD=%q\n' "${u^^}" "${USER_PASS[$u]}"
      printf 'export NORVO_BENCH_USER_%s_HA1=%q\n' "${u^^}" "$(ha1_of "$u")"
    done
    printf 'export NORVO_BENCH_USERS=%q\n' "${USER_ORDER[*]}"
    local peers=() d
    for d in "$RUN"/peer-*/peer.env; do
      [ -e "$d" ] || continue
      while IFS= read -r l; do echo "export $l"; done < "$d"
      u=${d%/peer.env}
      peers+=("${u##*/peer-}")
    done
    printf 'export NORVO_BENCH_PEERS=%q\n' "${peers[*]:-}"
    if [ -e "$RUN/pulse/server" ]; then
      printf 'export NORVO_BENCH_SOUND_SERVER=%q\n' "$(cat "$RUN/pulse/server")"
      printf 'export PULSE_SERVER=%q\n' "unix:$RUN/pulse/native"
      printf 'export PULSE_CLIENTCONFIG=%q\n' "$RUN/pulse/client.conf"
      printf 'export NORVO_BENCH_PULSE_SINK=norvo_spk NORVO_BENCH_PULSE_SINK2=norvo_spk2\n'
      printf 'export NORVO_BENCH_PULSE_SOURCE=norvo_mic NORVO_BENCH_PULSE_SOURCE2=norvo_mic2\n'
    fi
    # a private runtime folder: nothing in the test reaches a desktop session
    printf 'export XDG_RUNTIME_DIR=%q\n' "$RUN/xdg"
  } > "$f"
  mkdir -p "$RUN/xdg"
  chmod 700 "$RUN/xdg"
}

cmd_start() {
  local pulse=1 server=${NORVO_TEST_SOUND_SERVER:-pulseaudio} net=0 open_register=0 flow_timer="" users=("${DEFAULT_USERS[@]}") peers=() specs=()
  NONCE_EXPIRE=300
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-pulse) pulse=0 ;;
      --sound-server) server=${2:?}; shift ;;
      --open-register) open_register=1 ;;
      --outbound) flow_timer=${2:?}; shift ;;
      --presence) : > "$RUN/presence" ;;
      --refuse-subscribe) : > "$RUN/refuse_subscribe" ;;
      --net) net=1 ;;
      --nonce-expire) NONCE_EXPIRE=${2:?}; shift ;;
      -u|--user) users+=("${2:?}"); shift ;;
      -p|--peer) specs+=("${2:?}"); shift ;;
      *) die "start: unknown argument '$1'" ;;
    esac
    shift
  done
  case "$server" in pulseaudio|pipewire) ;; *) die "start: unknown sound server '$server'" ;; esac
  [ "$(ip -br link show lo | awk '{print $2}')" != DOWN ] || die "lo is down (ip link set lo up)"
  [ ! -e "$PIDS/kamailio.pid" ] || die "the bench in $RUN is already running"
  mkdir -p "$PIDS"
  local t0 t1 t2 t3 u a b
  t0=$(now_ms)
  "$HERE/mkpki.sh" "$RUN/pki"
  for u in "${users[@]}"; do add_user "$u"; done
  # peers' users must be in Kamailio's table before it starts
  for u in "${specs[@]}"; do IFS=: read -r a b _ <<<"$u"; add_user "$a:$b"; done
  echo "$NONCE_EXPIRE" > "$RUN/nonce_expire"
  [ $open_register -eq 0 ] || : > "$RUN/open_register"
  [ -z "$flow_timer" ] || echo "$flow_timer" > "$RUN/flow_timer"
  if [ $net -eq 1 ]; then
    # Kamailio keeps its socket on the registrar's address while net-down
    # has removed the route to it
    echo 1 > /proc/sys/net/ipv4/ip_nonlocal_bind
    : > "$RUN/net"
    net_up
  fi
  t1=$(now_ms)
  start_kamailio
  [ $pulse -eq 0 ] || start_sound_server "$server"
  wait_kamailio
  [ $pulse -eq 0 ] || wait_sound_server
  t2=$(now_ms)
  for u in "${specs[@]}"; do peers+=("$(start_peer "$u")"); done
  for u in "${peers[@]}"; do wait_peer "$u"; done
  t3=$(now_ms)
  write_env
  printf 'bench: up in %d ms (pki+users %d, kamailio+pulse %d, %d peers %d)\n' \
    $((t3 - t0)) $((t1 - t0)) $((t2 - t1)) ${#peers[@]} $((t3 - t2)) >&2
}

cmd_stop() {  # peers first (they un-REGISTER through the proxy), then the proxy
  [ -d "$PIDS" ] || return 0
  local t0
  t0=$(now_ms)
  term_wait "$PIDS"/peer-*.pid
  term_wait "$PIDS"/kamailio.pid "$PIDS"/pulseaudio.pid "$PIDS"/pipewire-pulse.pid "$PIDS"/wireplumber.pid
  term_wait "$PIDS"/pipewire.pid
  term_wait "$PIDS"/dbus.pid
  printf 'bench: down in %d ms\n' $(( $(now_ms) - t0 )) >&2
}

cmd_status() {
  local f
  for f in "$PIDS"/*.pid; do
    [ -e "$f" ] || continue
    printf '%-20s pid %s %s\n' "$(basename "$f" .pid)" "$(cat "$f")" \
      "$(alive "$(cat "$f")" && echo running || echo gone)"
  done
  kam ul.dump 2>/dev/null | grep -E "AoR:|Address:|Socket:" || true
}

cmd_logs() {
  local n=${1:-40} f
  # SIPp runs report their own failures (sipp.sh); colour codes and the
  # peers' status lines (carriage returns) are left out
  for f in "$RUN"/kamailio.log "$RUN"/pulseaudio.log "$RUN"/pipewire*.log "$RUN"/wireplumber.log \
      "$RUN"/baresip-*.log; do
    [ -s "$f" ] || continue
    echo "----- last $n lines of $f"
    tr '\r' '\n' < "$f" | sed -e 's/\x1b\[[0-9;]*m//g' -e '/^\[[0-9:]*\] audio=/d' -e '/^ *$/d' | tail -n "$n"
  done
}

cmd_wait_registered() {
  [ -n "${1:-}" ] || die "wait-registered: missing USER"
  WAIT_S=${2:-$WAIT_S}
  wait_for "registration of $1" "" registered "$1"
}

cmd_bind() {
  local user=${1:?bind USER PORT [udp|tcp]} port=${2:?bind USER PORT [udp|tcp]} tr=${3:-udp}
  case "$tr" in udp|tcp) ;; *) die "bind: transport must be udp or tcp" ;; esac
  load_users
  [ -n "${USER_PASS[$user]:-}" ] || die "bind: unknown user $user"
  # ul.add table AOR contact expires q path flags cflags methods (all methods
  # allowed; 2^31-1 because kamcmd reads a signed int)
  kam ul.add location "s:$user" "s:sip:$user@127.0.0.1:$port;transport=$tr" \
    3600 1.0 "s:" 0 0 2147483647 >/dev/null
  registered "$user" || die "bind: location for $user not stored"
}

cmd_unbind() {
  kam ul.rm location "s:${1:?unbind USER}" >/dev/null 2>&1 || true
}

cmd=${1:-}
shift || true
case "$cmd" in
  start) cmd_start "$@" ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  logs) cmd_logs "$@" ;;
  env) cat "$RUN/bench.env" ;;
  peer) cmd_peer "$@" ;;
  peer-stop) cmd_peer_stop "$@" ;;
  user) add_user_live "${1:?user USER:PASSWORD}"; user_env "${1%%:*}" ;;
  wait-registered) cmd_wait_registered "$@" ;;
  bind) cmd_bind "$@" ;;
  net-up) net_up "$@" ;;
  net-down) net_down ;;
  net-move) net_move "$@" ;;
  registrar-stop) term_wait "$PIDS/kamailio.pid" ;;
  registrar-start) start_kamailio; wait_kamailio ;;
  registrar-freeze) signal_kamailio STOP ;;
  registrar-thaw) signal_kamailio CONT ;;
  unbind) cmd_unbind "$@" ;;
  *) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
