#!/usr/bin/env python3
"""A scanner's visit: connects from SOURCE (another loopback address) straight
to the phone's TLS listener, without the proxy, and sends an INVITE for the
line's user if the TLS handshake goes through (no certificate check).

  tls_probe.py --source 127.0.0.2 --port PORT --user 100 [--timeout S]

Prints "handshake refused" when TLS does not come up, otherwise the status
line of the first response ("no response" when none comes before the time
limit). Exit status 0 once the visit is over.
"""
import argparse
import random
import socket
import ssl
import sys
import time

SDP = (
    "v=0\r\no=scan 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
    "m=audio 40000 RTP/SAVP 9 0 8\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw\r\n"
)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--timeout", type=float, default=10.0)
    a = ap.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        ctx.set_ciphers("ALL:@SECLEVEL=0")  # anonymous suites too, as a scanner would
    except ssl.SSLError:
        pass
    raw = socket.create_connection(("127.0.0.1", a.port), timeout=a.timeout,
                                   source_address=(a.source, 0))
    try:
        tls = ctx.wrap_socket(raw)
    except (ssl.SSLError, OSError) as e:
        print("handshake refused (%s)" % e.__class__.__name__)
        return 0
    port = tls.getsockname()[1]
    ruri = "sip:%s@127.0.0.1:%d;transport=tls" % (a.user, a.port)
    invite = "\r\n".join([
        "INVITE %s SIP/2.0" % ruri,
        "Via: SIP/2.0/TLS %s:%d;branch=z9hG4bK%x;rport" % (a.source, port, random.getrandbits(48)),
        "Max-Forwards: 70",
        "From: <sip:scanner@%s>;tag=%x" % (a.source, random.getrandbits(32)),
        "To: <sip:%s@127.0.0.1>" % a.user,
        "Call-ID: %x@%s" % (random.getrandbits(64), a.source),
        "CSeq: 1 INVITE",
        "Contact: <sip:scanner@%s:%d;transport=tls>" % (a.source, port),
        "Content-Type: application/sdp",
        "Content-Length: %d" % len(SDP), "", SDP])
    tls.sendall(invite.encode())
    end = time.monotonic() + a.timeout
    data = b""
    while time.monotonic() < end:
        tls.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = tls.recv(4096)
        except (socket.timeout, ssl.SSLError, OSError):
            break
        if not chunk:
            break
        data += chunk
        # the first final response ends the visit; provisional ones are noted
        for line in data.decode(errors="replace").split("\r\n"):
            if line.startswith("SIP/2.0 ") and not line.startswith("SIP/2.0 1"):
                print(line)
                return 0
    print("no final response" if not data else data.decode(errors="replace").split("\r\n")[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
