#!/bin/sh
# The echo canceller on a real sound server, beside PulseAudio's own
# (module-echo-cancel, webrtc). A private server holds the phone's speaker
# "spk" and a null sink "room" whose monitor is the microphone; a loopback
# carries the speaker's sound into the room, delayed and attenuated. For each
# delay both cancellers hear the same far-end talker and the same near-end
# talker (espeak-ng), and the table gives, for each: the ERLE over the far
# end's single talk from 2 s on, and the near end's level in double talk
# against its level alone.
# Usage: bench/echo_acoustic.sh [build folder] (as root; about 3 minutes)
set -eu
build=${1:-build}
prog=$build/bench/echo_acoustic
delays=${ECHO_DELAYS:-40 120 200}
# The reference's settings: its gain control off, as in ours, so that levels
# compare (it would otherwise turn the microphone's volume).
ref_args=${ECHO_REF_ARGS:-analog_gain_control=0 digital_gain_control=0}
[ -x "$prog" ] || { echo "Programme introuvable : $prog (compiler d'abord)" >&2; exit 2; }
for tool in pulseaudio pactl espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "Outil manquant : $tool" >&2; exit 2; }
done

# Every wait is polled against one deadline for the whole run.
deadline=$(( $(date +%s) + 600 ))
wait_for() {   # wait_for WHAT COMMAND...: polls every 0.1 s up to 10 s, never past the deadline
  what=$1; shift
  until=$(( $(date +%s) + 10 ))
  [ "$until" -le "$deadline" ] || until=$deadline
  while ! "$@" >/dev/null 2>&1; do
    if [ "$(date +%s)" -ge "$until" ]; then
      echo "Délai dépassé : $what" >&2
      return 1
    fi
    sleep 0.1
  done
}

tmp=$(mktemp -d /tmp/norvo-echo-XXXXXX)
pa_pid=
cleanup() {
  if [ -n "$pa_pid" ]; then
    kill "$pa_pid" 2>/dev/null || true
    wait "$pa_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -m 700 "$tmp/xdg" "$tmp/home"
export XDG_RUNTIME_DIR="$tmp/xdg" HOME="$tmp/home" PULSE_SERVER="unix:$tmp/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --log-target=stderr \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$tmp/native" \
  -L module-always-sink >"$tmp/pulse.log" 2>&1 &
pa_pid=$!
if ! wait_for "serveur de son" pactl info; then
  tail -5 "$tmp/pulse.log" >&2
  exit 1
fi

# Two talkers: a man reading the far end's text, a woman the near end's,
# each levelled so that the echo (-18 dB through the loopback) and the near
# end are of the same order, as on a laptop.
espeak-ng -v fr -s 150 -w "$tmp/far22.wav" \
  "Bonjour, ici le service à la clientèle de Norvo Télécom. Votre demande a bien été reçue \
et un technicien vous rappellera demain matin, entre huit heures et midi. Merci de votre patience."
espeak-ng -v fr+f3 -s 160 -w "$tmp/near22.wav" \
  "Oui, je comprends, mais la ligne coupe souvent au bureau depuis lundi."
sox -q "$tmp/far22.wav" -r 16000 -c 1 -b 16 "$tmp/far.wav" norm -3
sox -q "$tmp/near22.wav" -r 16000 -c 1 -b 16 "$tmp/near.wav" norm -18

sink_input_of() {   # the sink input a module made (empty until it exists)
  LC_ALL=C pactl list sink-inputs | awk -v m="$1" '
    /^Sink Input #/ { id = substr($3, 2) }
    /Owner Module:/ && $3 == m { print id; exit }'
}
has_sink_input_of() {
  [ -n "$(sink_input_of "$1")" ]
}
has_source() {
  pactl list short sources | awk -v n="$1" '$2 == n { found = 1 } END { exit !found }'
}
module_gone() {
  ! pactl list short modules | awk -v m="$1" '$1 == m { found = 1 } END { exit !found }'
}
field() {   # field NAME LINE
  echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"
}
run_prog() {   # bounded: a run lasts about 30 s
  remaining=$(( deadline - $(date +%s) ))
  [ "$remaining" -gt 0 ] || { echo "Délai dépassé" >&2; return 1; }
  [ "$remaining" -le 90 ] || remaining=90
  timeout "$remaining" "$prog" "$@" "$tmp/far.wav" "$tmp/near.wav"
}

printf '%-8s %-8s %-10s %-14s %-10s %-14s\n' délai chemin "ERLE nous" "double nous" "ERLE réf" "double réf"
# Each run gets a fresh speaker and room: a null sink nobody listens to
# renders seconds ahead, and a room left in that state would put seconds
# between the speaker and the microphone of the next run.
modules=
load() {   # load MODULE ARGS...: loaded for this run only
  id=$(pactl load-module "$@")
  modules="$id $modules"
}
unload_all() {
  for id in $modules; do
    pactl unload-module "$id"
    wait_for "déchargement du module $id" module_gone "$id"
  done
  modules=
}
load_room() {   # load_room DELAY_MS [reference]
  load module-null-sink sink_name=spk sink_properties=device.description=Speaker
  load module-null-sink sink_name=room sink_properties=device.description=Room
  # The canceller before the path: a loopback already running when
  # module-echo-cancel loads loses its way into the room, and the reference
  # would then hear no echo at all.
  if [ "${2:-}" = reference ]; then
    load module-echo-cancel aec_method=webrtc source_master=room.monitor sink_master=spk \
      source_name=ec_src sink_name=ec_sink "aec_args=\"$ref_args\""
    wait_for "source de l'annuleur de référence" has_source ec_src
  fi
  # The speaker's sound into the room, delayed, at -18 dB.
  load module-loopback source=spk.monitor sink=room latency_msec="$1"
  wait_for "entrée de la boucle" has_sink_input_of "$id"
  pactl set-sink-input-volume "$(sink_input_of "$id")" 50%
}

for d in $delays; do
  load_room "$d"
  ours=$(run_prog ours)
  unload_all
  load_room "$d" reference
  ref=$(run_prog reference)
  unload_all

  printf '%-8s %-8s %-10s %-14s %-10s %-14s\n' "$d ms" "$(field path_ms "$ours") ms" \
    "$(field erle_db "$ours") dB" "$(field double_talk_db "$ours") dB" \
    "$(field erle_db "$ref") dB" "$(field double_talk_db "$ref") dB"
  echo "  nous : $ours" >&2
  echo "  réf  : $ref" >&2
done
echo "Cibles : ERLE ≥ 30 dB, voix locale en double parole ≥ −6 dB (chemin : retard mesuré micro/haut-parleur)"
