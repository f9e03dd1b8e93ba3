#!/bin/bash
# mouth_to_ear.sh [--server pulseaudio|pipewire] [BUILD_DIR] [CLICKS]
# The phone's added mouth-to-ear delay on a clean network: clicks played into
# the microphone's device, sent by our call stream to a far end that echoes
# every packet at once, played to the speaker and timed on its monitor, less
# the sound server's own delay measured by the same harness without the phone
# (bench/mouth_to_ear.cpp). A private sound server (PulseAudio by default, or
# PipeWire with pipewire-pulse) is started and stopped by its PIDs; the far
# end is on loopback inside a private network namespace.
# NORVO_AUDIO_PROCESSING=1 keeps the echo canceller and noise suppressor on.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" = --server ]; then
  case "${2:-}" in
    pulseaudio|pipewire) export NORVO_TEST_SOUND_SERVER=$2 ;;
    *) echo "mouth_to_ear.sh: --server takes pulseaudio or pipewire" >&2; exit 2 ;;
  esac
  shift 2
fi
build=$(cd "${1:-$here/../build}" && pwd) || { echo "mouth_to_ear.sh: no build folder ${1:-}" >&2; exit 2; }
clicks=${2:-25}
prog=$build/bench/mouth_to_ear
[ -x "$prog" ] || { echo "mouth_to_ear.sh: $prog not built" >&2; exit 2; }
if [ -z "${NORVO_M2E_NETNS:-}" ]; then
  userns=""
  [ "$(id -u)" -ne 0 ] && userns="-r"
  NORVO_M2E_NETNS=1 exec timeout 300 unshare $userns -n -- "$0" "$build" "$clicks"
fi
ip link set lo up
exec "$prog" "$clicks"
