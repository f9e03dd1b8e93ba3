#!/bin/bash
# selftest.sh: proves the bench works, in its own namespace (it runs itself
# through with-bench.sh). Exit status 0 when every check passed.
# Checks: the four TLS listeners present the intended certificates; baresip
# peers register over TLS with digest; an SRTP G.722 call carries each
# side's tone; peers started from the test (PCMU-only, plain RTP) behave;
# SIPp registers over UDP and TCP and every scenario passes (and fails when
# it must); users added at run time authenticate; PulseAudio is up with its
# devices.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inside ]; then
  exec "$HERE/with-bench.sh" --limit 300 \
    -p 100:pw100secret:440 -p 101:pw101secret:1000 -p 102:pw102secret:2000 \
    -- "$HERE/selftest.sh" --inside
fi

cd "$HERE" || exit 1
PY=/usr/bin/python3
failed=0
total=0
# check NAME CMD...: run CMD (output in the run folder), report ok/FAIL and time
check() {
  local name=$1 t0 rc log
  shift
  total=$((total + 1))
  log="$NORVO_BENCH_RUN/selftest-$total.log"
  t0=${EPOCHREALTIME/[.,]/}
  "$@" >"$log" 2>&1
  rc=$?
  if [ $rc -eq 0 ]; then
    printf 'ok    %-58s %6d ms\n' "$name" $(( (${EPOCHREALTIME/[.,]/} - t0) / 1000 ))
  else
    failed=$((failed + 1))
    printf 'FAIL  %-58s %6d ms (status %d)\n' "$name" $(( (${EPOCHREALTIME/[.,]/} - t0) / 1000 )) $rc
    sed 's/^/      | /' "$log" | tail -n 30
  fi
}
fails() { ! "$@"; }
kam() { kamcmd -s "$NORVO_BENCH_KAMAILIO_CTL" "$@"; }

# ---- TLS listeners
tls_result() {  # tls_result PORT: what a verifying client says about that port
  openssl s_client -connect "127.0.0.1:$1" -CAfile "$NORVO_BENCH_CA" -verify_ip 127.0.0.1 \
    -verify_return_error -brief </dev/null 2>&1 || true
}
tls_ports() {
  local out
  out=$(tls_result 5061); grep -q "Verification: OK" <<<"$out" || { echo "5061: $out"; return 1; }
  out=$(tls_result 5062); grep -q "IP address mismatch" <<<"$out" || { echo "5062: $out"; return 1; }
  out=$(tls_result 5063); grep -q "unable to get local issuer certificate" <<<"$out" || { echo "5063: $out"; return 1; }
  out=$(tls_result 5064); grep -q "certificate has expired" <<<"$out" || { echo "5064: $out"; return 1; }
  # the good certificate also names localhost
  openssl s_client -connect 127.0.0.1:5061 -CAfile "$NORVO_BENCH_CA" -verify_hostname localhost \
    -verify_return_error -brief </dev/null 2>&1 | grep -q "Verification: OK"
}
check "TLS 5061 good, 5062 wrong host, 5063 unknown CA, 5064 expired" tls_ports

# ---- registration over TLS with digest
tls_registration() {
  local u out
  for u in 100 101 102; do
    out=$(kam ul.lookup location "s:$u")
    grep -q "Socket: tls:127.0.0.1:5061" <<<"$out" || { echo "$u: $out"; return 1; }
  done
  # the proxy challenged the REGISTER and accepted the HA1-based answer
  grep -q 'WWW-Authenticate: Digest realm="bench.test"' "$NORVO_BENCH_SIPDUMP"/*.data &&
    grep -q 'Authorization: Digest username="100"' "$NORVO_BENCH_SIPDUMP"/*.data &&
    grep -q "auth: REGISTER from 100 accepted" "$NORVO_BENCH_RUN/kamailio.log"
}
check "baresip peers registered over TLS 5061 with digest" tls_registration

# ---- calls between baresip peers
# call_check CALLER CALLEE CALLEE_RATE EXPECT_MENC: call, hold ~1.5 s of audio,
# hang up, check the callee heard the caller's tone (and the other way round)
call_check() {
  $PY - "$@" <<'PY'
import os, sys, time
sys.path.insert(0, os.environ["NORVO_BENCH_DIR"])
from baresipctl import Peer, peer_info
from wavtone import analyse, wait_for_wav
caller, callee, rate, menc = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
a_info, b_info = peer_info(caller), peer_info(callee)
with Peer.for_user(caller) as a, Peer.for_user(callee) as b:
    a.cmd("dial", b_info["URI"])
    if menc != "none":
        ev = a.wait("CALL_MENC")
        assert ev["param"] == "0,audio," + menc, ev
    a.wait("CALL_ESTABLISHED")
    b.wait("CALL_ESTABLISHED")
    # both recordings grow while the call runs; stop once each holds 1.5 s
    deadline = time.monotonic() + 10
    def recorded(folder):
        files = [f for f in os.listdir(folder) if f.endswith("-dec.wav")]
        return max((os.path.getsize(os.path.join(folder, f)) for f in files), default=0)
    while min(recorded(a_info["SND"]), recorded(b_info["SND"])) < 1.5 * 2 * rate:
        assert time.monotonic() < deadline, "recordings did not grow"
        time.sleep(0.05)
    a.cmd("hangup")
    a.wait("CALL_CLOSED")
    b.wait("CALL_CLOSED")
for who, heard in ((b_info, a_info), (a_info, b_info)):
    info = analyse(wait_for_wav(who["SND"], min_seconds=1.0, timeout=5))
    print(who["URI"], "heard", info)
    assert abs(info.freq - float(heard["SOURCE"])) < 15, "wrong tone"
    assert info.share > 0.5, "not a clean tone"
rec = analyse(wait_for_wav(b_info["SND"]))
assert rec.rate == rate, "callee recorded at %d Hz, expected %d" % (rec.rate, rate)
PY
}
g722_in_log() {
  grep -q "audio: Set audio decoder: G722 16000Hz" "$NORVO_BENCH_PEER_101_LOG" &&
    grep -q "a=crypto:1 AES_CM_128_HMAC_SHA1_80" "$NORVO_BENCH_PEER_101_LOG"
}
check "SRTP G.722 call 100->101, each hears the other's tone" call_check 100 101 16000 AES_CM_128_HMAC_SHA1_80
check "  callee decoded G.722 16 kHz with an SDES crypto line" g722_in_log

# ---- peers started from inside the test
runtime_peers() {
  ./bench.sh peer 104:pw104secret:2000:pcmu >/dev/null &&
    ./bench.sh peer --no-srtp 105:pw105secret:700 >/dev/null &&
    grep -q "Socket: tls:127.0.0.1:5061" <(kam ul.lookup location s:105)
}
check "bench.sh peer starts PCMU-only and plain-RTP peers" runtime_peers
check "SRTP PCMU call 101->104 (PCMU-only peer), 8 kHz recording" call_check 101 104 8000 AES_CM_128_HMAC_SHA1_80
refused_by_rtp_peer() {
  $PY - <<'PY'
import os, sys
sys.path.insert(0, os.environ["NORVO_BENCH_DIR"])
from baresipctl import Peer
with Peer.for_user("100") as a:
    a.cmd("dial", "sip:105@127.0.0.1")
    ev = a.wait("CALL_CLOSED")
    assert ev["param"].startswith("488"), ev
PY
}
check "plain-RTP peer refuses an SRTP-mandatory offer with 488" refused_by_rtp_peer

# ---- SIPp over UDP/TCP
check "SIPp REGISTER with digest over UDP" ./sipp.sh --as 103 reg -d 100
check "SIPp REGISTER with digest over TCP" ./sipp.sh --as 103 --tcp reg
wrong_password() { NORVO_BENCH_USER_103_PASSWORD=wrong ./sipp.sh --as 103 --timeout 10 reg; }
check "SIPp REGISTER with a wrong password is refused" fails wrong_password
user_live() {
  ./bench.sh user 106:pw106secret >/dev/null &&
    NORVO_BENCH_USER_106_PASSWORD=pw106secret ./sipp.sh --as 106 reg
}
check "bench.sh user adds a user while running" user_live
check "SIPp uac_call 103->101 (answer SRTP-checked)" ./sipp.sh --as 103 uac_call -s 101 -d 300
check "uac_call fails when the answer does not match" \
  fails ./sipp.sh --as 103 uac_call -s 101 --var 'ANSWER_RE=a=rtpmap:99 NONE'

# a baresip peer calls a SIPp UAS bound to user 103; DO runs the caller side
uas_with() {  # uas_with "SIPP ARGS" CALLER PYTHON-SNIPPET
  local sargs=$1 caller=$2 snippet=$3 pid rc=0
  # shellcheck disable=SC2086
  ./sipp.sh --as 103 --bind $sargs & pid=$!
  ./bench.sh wait-registered 103 || { wait $pid; return 1; }
  $PY - "$caller" "$snippet" <<'PY' || rc=1
import os, sys
sys.path.insert(0, os.environ["NORVO_BENCH_DIR"])
from baresipctl import Peer
with Peer.for_user(sys.argv[1]) as p:
    exec(sys.argv[2])
PY
  wait $pid || rc=1
  return $rc
}
DIAL='p.cmd("dial", "sip:103@127.0.0.1"); p.wait("CALL_ESTABLISHED")'
check "SIPp uas_answer: baresip 100 (TLS) calls SIPp 103 (UDP)" \
  uas_with uas_answer 100 "$DIAL; p.hangup_all()"
check "SIPp uas_answer hangs up itself after HOLD_MS" \
  uas_with "uas_answer --var HOLD_MS=200" 100 "$DIAL; p.wait('CALL_CLOSED')"
check "SIPp uas_answer with plain RTP: plain-RTP peer 105 calls" \
  uas_with "uas_answer --var OFFER_RE=m=audio.[0-9]+.RTP/AVP. --var ANSWER_PROFILE=RTP/AVP --var ANSWER_CRYPTO=" \
  105 "$DIAL; p.hangup_all()"
check "SIPp uas_refer_603: blind transfer refused" \
  uas_with uas_refer_603 100 "$DIAL; p.cmd('transfer', 'sip:102@127.0.0.1'); assert p.wait('TRANSFER_FAILED')['param'] == '603 Declined'; p.hangup_all()"

# SIPp to SIPp: transferor 104 and transferee/target 103
RT='<sip:102@127.0.0.1?Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df1>'
sipp_pair() {  # sipp_pair "UAS ARGS" "UAC ARGS"
  local pid rc=0
  # shellcheck disable=SC2086
  eval "./sipp.sh --as 103 --bind --timeout 20 $1" & pid=$!
  ./bench.sh wait-registered 103 || { wait $pid; return 1; }
  eval "./sipp.sh --as 104 --timeout 20 $2" || rc=1
  wait $pid || rc=1
  return $rc
}
check "uac_refer with Replaces -> uas_transferee checking it" \
  sipp_pair "uas_transferee --var 'REFER_TO_RE=[?]Replaces=abc%40host%3Bto-tag%3Dt1%3Bfrom-tag%3Df1>'" \
            "uac_refer -s 103 --var 'REFER_TO=$RT' --var BYE_WAIT_MS=200"
check "uac_refer fails on a NOTIFY 486 sipfrag" \
  fails sipp_pair "uas_transferee --var 'SIPFRAG=SIP/2.0 486 Busy Here'" "uac_refer -s 103 --var BYE_WAIT_MS=200"
check "uac_call with Replaces -> uas_replaces_target" \
  sipp_pair uas_replaces_target "uac_call -s 103 --var 'HEADERS=Replaces: abc@host;to-tag=t1;from-tag=f1'"
check "uas_replaces_target fails without Replaces" fails sipp_pair uas_replaces_target "uac_call -s 103"
transferee_101() {
  ./sipp.sh --as 104 uac_refer -s 101 -d 200 --var 'REFER_TO=<sip:102@127.0.0.1>' &&
    $PY - <<'PY'
import os, sys
sys.path.insert(0, os.environ["NORVO_BENCH_DIR"])
from baresipctl import Peer
with Peer.for_user("102") as p:
    assert p.call_count() == 1, p.cmd("listcalls")
    p.hangup_all()
PY
}
check "SIPp transferor (UDP) -> baresip 101 (TLS) -> call to 102" transferee_101

# ---- PulseAudio
pulse_devices() {
  local sinks sources
  sinks=$(pactl list sinks) && sources=$(pactl list sources) || return 1
  grep -q "Name: norvo_spk$" <<<"$sinks" && grep -q "Description: Norvo Test Speaker" <<<"$sinks" &&
    grep -q "Name: norvo_spk2$" <<<"$sinks" &&
    grep -q "Name: norvo_mic$" <<<"$sources" && grep -q "Description: Norvo Test Microphone" <<<"$sources" &&
    grep -q "Name: norvo_mic2$" <<<"$sources" &&
    pactl info | grep -q "Default Sink: norvo_spk$" &&
    case "$PULSE_SERVER" in "unix:$NORVO_BENCH_RUN/"*) true ;; *) false ;; esac
}
check "PulseAudio: null sinks and sources with descriptions" pulse_devices

peer_stop() {
  ./bench.sh peer-stop 104 && ! kam ul.lookup location s:104 | grep -q "Address:"
}
check "bench.sh peer-stop stops a peer, which un-registers" peer_stop

echo "selftest: $((total - failed)) of $total checks passed"
[ $failed -eq 0 ]
