#!/bin/sh
# Installs every Debian package the softphone needs to build, run and be tested.
# Usage: scripts/setup.sh            (build and run packages)
#        scripts/setup.sh --test     (adds the test bench, sanitizer and fuzzing packages)
# Runs apt-get as root, or through sudo for an ordinary user.
set -eu

BUILD_PACKAGES="
  build-essential cmake pkg-config ca-certificates
  libre-dev librem-dev libspandsp-dev libpulse-dev libssl-dev libdbus-1-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  libimgui-dev libstb-dev libglfw3-dev libgl1-mesa-dev libfreetype-dev
  libgtk-3-dev libayatana-appindicator3-dev libnotify-dev libx11-dev
  fonts-dejavu-core fonts-noto-color-emoji fontconfig desktop-file-utils
  libwebrtc-audio-processing-dev
"
# Installed last, in a step of its own: installing pipewire-pulse after
# pulseaudio removes pulseaudio, while pulseaudio installed afterwards keeps both.
LAST_PACKAGES="pulseaudio"

TEST_PACKAGES="
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  python3 openssl iproute2 util-linux procps
  kamailio kamailio-tls-modules kamailio-presence-modules baresip-core sip-tester
  pulseaudio-utils sox espeak-ng pipewire pipewire-pulse wireplumber
  xvfb xauth imagemagick x11-utils xdotool openbox weston xwayland gsettings-desktop-schemas
  dbus-daemon dbus-bin libglib2.0-bin python3-gi libnotify-bin
  at-spi2-core python3-pyatspi
  lintian faketime libfaketime appstream valgrind libasound2-plugins
"

packages="$BUILD_PACKAGES"
test_run=0
if [ "${1:-}" = "--test" ]; then
  packages="$packages $TEST_PACKAGES"
  test_run=1
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The audio tests run on both sound servers: say so plainly when one is gone.
check_sound_servers() {
  [ $test_run -eq 1 ] || return 0
  gone=""
  for prog in pulseaudio pipewire pipewire-pulse wireplumber; do
    command -v "$prog" >/dev/null 2>&1 || gone="$gone $prog"
  done
  [ -z "$gone" ] && return 0
  echo "setup.sh: missing after install:$gone; the audio tests need PulseAudio and PipeWire side by side" >&2
  echo "  (install pipewire-pulse first, then pulseaudio: the other order removes pulseaudio)" >&2
  exit 1
}

# Skip apt entirely when everything is already there (repeat runs, CI re-runs).
missing=""
for p in $packages; do
  installed "$p" || missing="$missing $p"
done
installed $LAST_PACKAGES || missing_last=$LAST_PACKAGES
if [ -z "$missing" ] && [ -z "${missing_last:-}" ]; then
  check_sound_servers
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
if [ -n "$missing" ]; then
  # shellcheck disable=SC2086
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi
# Always after the others, even when only they were missing: they may just
# have removed it.
installed $LAST_PACKAGES ||
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $LAST_PACKAGES
check_sound_servers
