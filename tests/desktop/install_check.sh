#!/bin/sh
# Installs the build into a scratch prefix and checks what the desktop needs to
# open "norvo-telecom:" links with the program: the program, a valid desktop
# entry claiming the scheme and passing the link as an argument, and its icon.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
DESTDIR= cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/norvo-telecom.desktop"
test -x "$prefix/bin/norvo-telecom" || { echo "program not installed"; exit 1; }
ls "$prefix"/lib/*/norvo-telecom/norvo-telecom-tray.so >/dev/null 2>&1 || { echo "tray module not installed"; exit 1; }
desktop-file-validate "$entry"
grep -qx 'MimeType=x-scheme-handler/norvo-telecom;' "$entry" || { echo "scheme not claimed"; exit 1; }
grep -qx 'Exec=norvo-telecom %u' "$entry" || { echo "link not passed to the program"; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  test -s "$prefix/share/icons/hicolor/${size}x${size}/apps/norvo-telecom.png" || { echo "${size}x${size} icon not installed"; exit 1; }
done
test -s "$prefix/share/icons/hicolor/scalable/apps/norvo-telecom.svg" || { echo "scalable icon not installed"; exit 1; }
test -s "$prefix/share/metainfo/example.norvo_telecom.softphone.metainfo.xml" || { echo "metainfo not installed"; exit 1; }
# The desktop's scheme cache names the entry.
grep -q 'x-scheme-handler/norvo-telecom=norvo-telecom.desktop' "$prefix/share/applications/mimeinfo.cache" ||
  { echo "scheme cache not updated"; exit 1; }
echo "installation ok"
