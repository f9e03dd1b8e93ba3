#!/bin/sh
# mkpeer.sh [--pcmu-only] [--no-srtp] [--manual-answer] [--ptime MS] DIR USER PASSWORD SIP_PORT CTRL_PORT RTP_PORT CA SOURCE
# Writes a baresip 1.0 config folder for one far end that registers over TLS
# to the bench proxy (127.0.0.1:5061) and records every call with sndfile.
#   SOURCE          a number = sine tone in Hz (ausine), else a WAV file path (aufile)
#   --pcmu-only     offer and accept only PCMU (default: G722, PCMU, PCMA)
#   --no-srtp       plain RTP (default: SDES-SRTP mandatory)
#   --manual-answer ring until the "accept" command (default: auto-answer)
#   --ptime MS      packet time it sends and asks for (a=ptime; default 20)
# SIP_PORT+1 becomes baresip's TLS listener; RTP uses RTP_PORT..RTP_PORT+99.
set -eu
codecs="G722/16000/1,PCMU/8000/1,PCMA/8000/1"
menc=";mediaenc=srtp-mand"
answer="auto"
ptime=""
while [ $# -gt 0 ]; do
  case "$1" in
    --pcmu-only) codecs="PCMU/8000/1" ;;
    --no-srtp) menc="" ;;
    --manual-answer) answer="manual" ;;
    --ptime) ptime=";ptime=$2"; shift ;;
    --*) echo "mkpeer: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 8 ] || { echo "usage: $0 [options] DIR USER PASSWORD SIP_PORT CTRL_PORT RTP_PORT CA SOURCE" >&2; exit 2; }
d=$1 user=$2 pass=$3 sport=$4 cport=$5 rtp=$6 ca=$7 src=$8
case "$src" in
  *[!0-9]*|"")
    [ -r "$src" ] || { echo "mkpeer: no such WAV file: $src" >&2; exit 2; }
    # aufile insists that the source rate and channels match the file's
    fmt=$(/usr/bin/python3 -c 'import sys, wave
w = wave.open(sys.argv[1]); print(w.getframerate(), w.getnchannels())' "$src") ||
      { echo "mkpeer: not a readable WAV file: $src" >&2; exit 2; }
    srate=${fmt% *} channels=${fmt#* }
    source="aufile,$src" ;;
  *) source="ausine,$src" srate=48000 channels=2 ;;  # ausine: 48 kHz stereo only
esac
mkdir -p "$d/snd"
# Notes on the choices below:
# - audio_player aubridge,sink: a sink nobody reads, costs ~1 % CPU; the ALSA
#   null device never blocks and burns a core per peer.
# - net_interface must be the address: "lo" makes baresip fail to start.
# - no stdio module (needs a terminal), no stun/turn/ice (nothing leaves).
cat > "$d/config" <<CFG
poll_method		epoll
sip_listen		127.0.0.1:$sport
sip_cafile		$ca
call_local_timeout	30
call_max_calls		4
audio_player		aubridge,sink
audio_alert		aubridge,sink
audio_source		$source
ausrc_srate		$srate
ausrc_channels		$channels
audio_level		no
audio_buffer		20-160
rtp_ports		$rtp-$((rtp + 99))
rtcp_mux		no
jitter_buffer_delay	5-10
rtp_stats		yes
dns_server		127.0.0.1:53
net_interface		127.0.0.1
module_path		/usr/lib/baresip/modules
module			g722.so
module			g711.so
module			ausine.so
module			aufile.so
module			sndfile.so
module			srtp.so
module			aubridge.so
module_tmp		uuid.so
module_tmp		account.so
module_app		contact.so
module_app		menu.so
module_app		ctrl_tcp.so
ctrl_tcp_listen		127.0.0.1:$cport
snd_path		$d/snd
CFG
printf '<sip:%s@127.0.0.1;transport=tls>;auth_pass=%s;outbound="sip:127.0.0.1:5061;transport=tls"%s;audio_codecs=%s;answermode=%s;regint=600%s\n' \
  "$user" "$pass" "$menc" "$codecs" "$answer" "$ptime" > "$d/accounts"
: > "$d/contacts"
