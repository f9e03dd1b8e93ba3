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
  pulseaudio
"

TEST_PACKAGES="
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  python3 openssl iproute2 util-linux procps
  kamailio kamailio-tls-modules kamailio-presence-modules baresip-core sip-tester
  pulseaudio-utils sox espeak-ng
  xvfb xauth imagemagick x11-utils xdotool openbox
  dbus-daemon dbus-bin libglib2.0-bin python3-gi libnotify-bin
  lintian faketime libfaketime valgrind libasound2-plugins
"

packages="$BUILD_PACKAGES"
if [ "${1:-}" = "--test" ]; then
  packages="$packages $TEST_PACKAGES"
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi

# Skip apt entirely when everything is already there (repeat runs, CI re-runs).
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

export DEBIAN_FRONTEND=noninteractive
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
