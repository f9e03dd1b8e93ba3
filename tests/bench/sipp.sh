#!/bin/bash
# sipp.sh [OPTIONS] SCENARIO [SIPP ARGS...]   (OPTIONS may also follow SCENARIO)
# Runs one SIPp scenario of tests/bench/sipp/ (or an XML file) against the
# bench proxy on 127.0.0.1:5060 (Debian's SIPp has no TLS), one call, bounded
# in time. Exits with SIPp's status (0 = the call went as the scenario says).
#
#   --as USER         SIPp's own user: fills [me] and, when the bench knows the
#                     user, the digest credentials (-au/-ap)
#   --bind            (UAS scenarios) register USER's location at this SIPp
#                     instance while it runs; wait for it with
#                     `bench.sh wait-registered USER`
#   --var NAME=VALUE  set a scenario variable (@NAME@ in the XML; the defaults
#                     are the "bench-var" lines of its header comment)
#   --tcp             TCP instead of UDP
#   --timeout S       limit for the whole run (default 60)
#   --ooc SCENARIO    the scenario for requests outside SIPp's own call (a
#                     new INVITE to a caller, say); it takes the same --var
#                     values, each variable belonging to either scenario
# SIPP ARGS go to sipp as they are, e.g. -s 101 (remote user), -d 1000
# (pause length), -key NAME VALUE.
# Files (generated XML, messages, errors) are kept in $NORVO_BENCH_RUN/sipp/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
RUN=${NORVO_BENCH_RUN:-}
die() { echo "sipp.sh: $*" >&2; exit 2; }
[ -n "$RUN" ] || die "NORVO_BENCH_RUN is not set (run inside tests/bench/with-bench.sh)"

# bench options may stand anywhere; the first other argument is the scenario,
# the rest goes to sipp
me="" bind=0 transport=u1 limit=60 ooc="" vars=() rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --as) me=${2:?--as needs a user}; shift ;;
    --bind) bind=1 ;;
    --var) [[ "${2:-}" == *=* ]] || die "--var needs NAME=VALUE"; vars+=("$2"); shift ;;
    --tcp) transport=t1 ;;
    --ooc) ooc=${2:?--ooc needs a scenario}; shift ;;
    --timeout) [[ "${2:-}" =~ ^[0-9]+$ ]] || die "--timeout needs seconds"; limit=$2; shift ;;
    --*) die "unknown option $1" ;;
    *) rest+=("$1") ;;
  esac
  shift
done
[ ${#rest[@]} -ge 1 ] || die "usage: sipp.sh [--as USER] [--bind] [--var NAME=VALUE]... [--tcp] SCENARIO [SIPP ARGS...]"
set -- "${rest[@]:1}"
# a scenario of tests/bench/sipp/ by name, or an XML file
scenario_file() {
  if [ -f "$1" ]; then echo "$1"; return; fi
  [ -f "$HERE/sipp/${1%.xml}.xml" ] || die "no scenario $1 (see $HERE/sipp/)"
  echo "$HERE/sipp/${1%.xml}.xml"
}
scenario=$(scenario_file "${rest[0]}")
[ -z "$ooc" ] || ooc=$(scenario_file "$ooc")
[ $bind -eq 0 ] || [ -n "$me" ] || die "--bind needs --as USER"

out=$RUN/sipp
mkdir -p "$out"
# a per-run counter gives each instance its own name and ports (SIP 5070-5969,
# media 12000-13999), under a lock: tests may start several at once
exec 9>"$out/.lock"
flock -w 10 9 || die "cannot lock $out/.lock"
n=$(cat "$out/.next" 2>/dev/null || echo 0)
echo $((n + 1)) > "$out/.next"
flock -u 9
exec 9>&-
name=$(basename "$scenario" .xml)-$n
port=$((5070 + n % 900))
mport=$((12000 + (n % 500) * 4))

# @NAME@ substitution: values are XML-escaped outside CDATA sections (regexp
# attributes), used as they are inside; a line holding only an empty
# variable is dropped (e.g. no extra header). With an out-of-call scenario,
# a variable need only be known to one of the two.
/usr/bin/python3 - "$scenario" "$out/$name.xml" "$ooc" "$out/$name-ooc.xml" "${vars[@]}" <<'PY'
import re, sys
pairs = sys.argv[5:]
files = [(sys.argv[1], sys.argv[2])] + ([(sys.argv[3], sys.argv[4])] if sys.argv[3] else [])
def defaults(src):
    text = open(src, encoding="iso-8859-1").read()
    return text, dict(m.groups() for m in re.finditer(r"^bench-var ([A-Z_]+)=(.*)$", text, re.M))
known = set()
for src, _ in files:
    known |= set(defaults(src)[1])
for p in pairs:
    k = p.split("=", 1)[0]
    if k not in known:
        sys.exit("sipp.sh: %s has no variable %s (it has: %s)" % (
            " + ".join(f[0] for f in files), k, " ".join(sorted(known)) or "none"))
for src, dst in files:
  text, values = defaults(src)
  for p in pairs:
    k, v = p.split("=", 1)
    if k in values:
        values[k] = v
  def esc(v):
      return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
  def fill(part, cdata):
      if cdata:
          part = re.sub(r"^[ \t]*@([A-Z_]+)@[ \t]*\n",
                        lambda m: "" if values.get(m.group(1)) == "" else m.group(0), part, flags=re.M)
      def one(m):
          if m.group(1) not in values:
              sys.exit("sipp.sh: %s uses @%s@ without a bench-var default" % (src, m.group(1)))
          return values[m.group(1)] if cdata else esc(values[m.group(1)])
      return re.sub(r"@([A-Z_]+)@", one, part)
  body = text[text.index("<scenario"):]
  head = text[:text.index("<scenario")]
  parts = re.split(r"(<!\[CDATA\[.*?\]\]>)", body, flags=re.S)
  out = head + "".join(fill(p, p.startswith("<![CDATA[")) for p in parts)
  open(dst, "w", encoding="iso-8859-1").write(out)
PY

args=(127.0.0.1:5060 -sf "$out/$name.xml" -t "$transport" -i 127.0.0.1 -p "$port" -mp "$mport"
      -m 1 -timeout "${limit}s" -timeout_error -nostdin -trace_err -trace_msg
      -message_file "$out/$name.msg" -error_file "$out/$name.err")
[ -z "$ooc" ] || args+=(-oocsf "$out/$name-ooc.xml")
if [ -n "$me" ]; then
  args+=(-key me "$me")
  pwvar=NORVO_BENCH_USER_${me^^}_PASSWORD
  if [ -n "${!pwvar:-}" ]; then
    args+=(-au "$me" -ap "${!pwvar}")
  elif [ -r "$RUN/users.list" ]; then
    pw=$(sed -n "s/^$me://p" "$RUN/users.list" | tail -n 1)
    [ -z "$pw" ] || args+=(-au "$me" -ap "$pw")
  fi
else
  args+=(-key me sipp)
fi

fail() {
  echo "sipp.sh: $name failed (status $1); last errors from $out/$name.err:" >&2
  tail -n 20 "$out/$name.err" >&2 2>/dev/null || true
  echo "sipp.sh: last messages ($out/$name.msg):" >&2
  tail -n 40 "$out/$name.msg" >&2 2>/dev/null || true
}

if [ $bind -eq 0 ]; then
  rc=0
  timeout -k 5 $((limit + 10)) sipp "${args[@]}" "$@" >"$out/$name.out" 2>&1 || rc=$?
  [ $rc -eq 0 ] || fail $rc
  exit $rc
fi

# --bind: start SIPp, wait for its socket, then point USER's location at it
timeout -k 5 $((limit + 10)) sipp "${args[@]}" "$@" >"$out/$name.out" 2>&1 &
pid=$!
proto=udp
[ "$transport" = u1 ] || proto=tcp
printf -v want '0100007F:%04X' "$port"
end=$(( ${EPOCHREALTIME/[.,]/} / 1000 + 10000 ))
until grep -q "^ *[0-9]*: $want " "/proc/net/$proto"; do
  if ! kill -0 $pid 2>/dev/null; then break; fi
  if (( ${EPOCHREALTIME/[.,]/} / 1000 > end )); then
    kill $pid 2>/dev/null || true
    die "SIPp did not open 127.0.0.1:$port within 10 s"
  fi
  sleep 0.02
done
"$HERE/bench.sh" bind "$me" "$port" "$proto" || { kill $pid 2>/dev/null || true; die "bind $me failed"; }
rc=0
wait $pid || rc=$?
"$HERE/bench.sh" unbind "$me"
[ $rc -eq 0 ] || fail $rc
exit $rc
