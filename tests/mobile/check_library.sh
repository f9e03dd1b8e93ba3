#!/bin/sh
# check_library.sh LIB: the mobile facade's library shows nothing but its C
# interface, and carries the SIP stack inside (no libre or librem at run time).
set -eu
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
others=$(printf '%s\n' "$exported" | grep -v '^norvo_mobile_' || true)
if [ -n "$others" ]; then
  echo "exported beyond norvo_mobile_*:"; printf '%s\n' "$others" | head -20; exit 1
fi
count=$(printf '%s\n' "$exported" | grep -c '^norvo_mobile_')
[ "$count" -eq 12 ] || { echo "expected 12 norvo_mobile_ functions, found $count"; exit 1; }
if readelf -d "$lib" | grep -E 'NEEDED.*\[libre(m)?\.so'; then
  echo "libre or librem is needed at run time"; exit 1
fi
echo "ok: $count functions exported, SIP stack linked in"
