#!/bin/sh
# Builds the Debian package with CPack, checks its name, dependencies and lintian
# verdict, then installs it into a throwaway root with dpkg, checks the files a
# desktop needs (program and its tray module, desktop entry claiming "norvo-telecom:" links, the icon
# at every hicolor size, the AppStream metainfo that software centres read, valid) and that dpkg's
# database there names the program (what the updater checks), then removes it, leaving nothing behind.
# Usage: package_check.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb="$work/out/norvo-telecom_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "norvo-telecom_${version}_amd64.deb not built"; }

# Dependencies from dpkg-shlibdeps: the libraries the program links.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libglfw3 libgtk-3-0 libayatana-appindicator3-1 libnotify4 libcurl4 libpulse0 libspandsp2 libssl3 \
           fonts-dejavu-core; do
  echo "$depends" | grep -q "\b$lib\b" || fail "no dependency on $lib: $depends"
done

# libcurl is loaded, not linked: the release that has the protocol lists the
# client sets (CURLOPT_PROTOCOLS_STR).
echo "$depends" | grep -q 'libcurl4 (>= 7.85.0)' || fail "libcurl4 not at least 7.85.0: $depends"

if command -v lintian >/dev/null; then
  lintian --allow-root "$deb" >"$work/lintian.log" 2>&1 || true
  if grep -q '^E:' "$work/lintian.log"; then cat "$work/lintian.log"; fail "lintian reports errors"; fi
fi

# Install into an empty root of its own, with its own dpkg database.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-not-root --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }
test -x "$root/usr/bin/norvo-telecom" || fail "program not installed"
# The tray's GTK side, which the program loads from ../lib/<triplet>/norvo-telecom.
ls "$root"/usr/lib/*/norvo-telecom/norvo-telecom-tray.so >/dev/null 2>&1 || fail "tray module not installed"
entry="$root/usr/share/applications/norvo-telecom.desktop"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'MimeType=x-scheme-handler/norvo-telecom;' "$entry" || fail "scheme not claimed"
grep -qx 'Exec=norvo-telecom %u' "$entry" || fail "link not passed to the program"
grep -qx 'StartupWMClass=norvo-telecom' "$entry" || fail "window class not named"
icons="$root/usr/share/icons/hicolor"
for size in 16 22 24 32 48 64 128 256; do
  icon="$icons/${size}x${size}/apps/norvo-telecom.png"
  test -s "$icon" || fail "no ${size}x${size} icon in the hicolor theme"
  # The PNG header's width and height (bytes 17 to 24) are the folder's size.
  dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
  [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
grep -q '<svg' "$icons/scalable/apps/norvo-telecom.svg" 2>/dev/null || fail "no scalable icon"
metainfo="$root/usr/share/metainfo/example.norvo_telecom.softphone.metainfo.xml"
test -s "$metainfo" || fail "AppStream metainfo not installed"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "AppStream metainfo does not validate"; }
grep -q '<launchable type="desktop-id">norvo-telecom.desktop</launchable>' "$metainfo" ||
  fail "metainfo does not name the desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not the package's $version"
# The updater offers updates only to the program dpkg installed: its file list names it.
grep -qx '/usr/bin/norvo-telecom' "$root/var/lib/dpkg/info/norvo-telecom.list" || fail "dpkg does not list the program"
test -s "$root/usr/share/doc/norvo-telecom/copyright" || fail "copyright file missing"
"$root/usr/bin/norvo-telecom" --list-audio >/dev/null 2>&1 || fail "the installed program does not run"

dpkg --root="$root" --log=/dev/null --force-not-root -r norvo-telecom >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not remove the package"; }
left=$(find "$root/usr" -type f 2>/dev/null | head -5)
[ -z "$left" ] || fail "files left after removal: $left"
echo "package ok: $(basename "$deb")"
