#!/bin/sh
# mkusers.sh REALM USER:PASSWORD...
# Prints the Kamailio include that fills the ha1 table: one HA1 per user,
# never the clear password. HA1 = md5("USER:REALM:PASSWORD") in hex.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 REALM USER:PASSWORD..." >&2; exit 2; }
realm=$1
shift
for up in "$@"; do
  u=${up%%:*}
  p=${up#*:}
  h=$(printf '%s' "$u:$realm:$p" | md5sum | cut -d' ' -f1)
  printf '$sht(ha1=>%s) = "%s";\n' "$u" "$h"
done
