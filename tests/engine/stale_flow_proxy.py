#!/usr/bin/python3
"""A minimal SIP-over-TLS outbound proxy for one engine test (stdlib only).

    stale_flow_proxy.py --port P --cert CRT --key KEY --log FILE

Every REGISTER gets 200 OK; an INVITE from the phone gets 200 OK with an SRTP
answer (its media lands on a UDP socket of this script); ACK is taken. A BYE
is never answered, so the phone's side of that call keeps closing. Once a
BYE came on one connection and a REGISTER then came on another one, a new
INVITE without a To tag is sent down the connection that carried the BYE:
it reaches whatever listener the phone still has on that old flow. Each step
is appended to the log file ("register N", "invite N", "bye N",
"stale-invite-sent N", "closed N"), so the test can poll for it.
"""
import argparse
import os
import random
import socket
import ssl
import threading

KEY = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw"


class Proxy:
    def __init__(self, log_path, media_port):
        self.log_path = log_path
        self.media_port = media_port
        self.lock = threading.Lock()
        self.conns = {}
        self.bye_conn = None
        self.registered = set()
        self.stale_sent = False

    def log(self, text):
        with self.lock, open(self.log_path, "a") as f:
            f.write(text + "\n")

    def send(self, n, text):
        conn = self.conns.get(n)
        try:
            if conn:
                conn.sendall(text.encode())
        except (OSError, ssl.SSLError):
            self.log("send-failed %d" % n)

    def reply(self, n, headers, code, reason, extra="", body=""):
        keep = [h for h in headers if h.split(":", 1)[0].lower() in ("via", "from", "call-id", "cseq")]
        to = next((h for h in headers if h.lower().startswith("to:")), "To: <sip:x@127.0.0.1>")
        if ";tag=" not in to:
            to += ";tag=%08x" % random.getrandbits(32)
        msg = "SIP/2.0 %d %s\r\n%s\r\n%s\r\n%sContent-Length: %d\r\n\r\n%s" % (
            code, reason, "\r\n".join(keep), to, extra, len(body.encode()), body)
        self.send(n, msg)

    def maybe_stale_invite(self):
        # Once the phone said BYE on one flow and registered on another.
        if self.stale_sent or self.bye_conn is None:
            return
        if any(n != self.bye_conn for n in self.registered):
            self.stale_invite(self.bye_conn)

    def stale_invite(self, n):
        body = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio %d RTP/SAVP 9\r\na=rtpmap:9 G722/8000\r\n"
                "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%s\r\na=sendrecv\r\n" % (self.media_port, KEY))
        msg = ("INVITE sip:100@127.0.0.1;transport=tls SIP/2.0\r\n"
               "Via: SIP/2.0/TLS 127.0.0.1:5071;branch=z9hG4bK%08x;rport\r\n"
               "From: <sip:300@127.0.0.1>;tag=%08x\r\nTo: <sip:100@127.0.0.1>\r\n"
               "Call-ID: stale-%08x@127.0.0.1\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n"
               "Contact: <sip:300@127.0.0.1:5071;transport=tls>\r\n"
               "Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n%s") % (
            random.getrandbits(32), random.getrandbits(32), random.getrandbits(32), len(body), body)
        self.send(n, msg)
        self.stale_sent = True
        self.log("stale-invite-sent %d" % n)

    def handle(self, n, start, headers, body):
        method = start.split(" ", 1)[0]
        if start.startswith("SIP/2.0"):
            self.log("response %d %s" % (n, start))
            return
        if method == "REGISTER":
            contact = next((h for h in headers if h.lower().startswith(("contact:", "m:"))), "")
            self.reply(n, headers, 200, "OK", extra=(contact + ";expires=300\r\n") if contact else "")
            self.log("register %d" % n)
            self.registered.add(n)
            self.maybe_stale_invite()
        elif method == "INVITE":
            answer = ("v=0\r\no=- 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                      "m=audio %d RTP/SAVP 9\r\na=rtpmap:9 G722/8000\r\n"
                      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:%s\r\na=sendrecv\r\n" % (self.media_port, KEY))
            self.reply(n, headers, 200, "OK",
                       extra="Contact: <sip:200@127.0.0.1:5071;transport=tls>\r\n"
                             "Content-Type: application/sdp\r\n", body=answer)
            self.log("invite %d" % n)
        elif method == "BYE":
            self.bye_conn = n
            self.log("bye %d" % n)
            self.maybe_stale_invite()
        elif method in ("ACK", "CANCEL"):
            pass
        else:
            self.reply(n, headers, 200, "OK")

    def serve(self, n, conn):
        buf = b""
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                buf += data
                while True:
                    buf = buf.lstrip(b"\r\n")
                    end = buf.find(b"\r\n\r\n")
                    if end < 0:
                        break
                    head = buf[:end].decode(errors="replace").split("\r\n")
                    length = 0
                    for h in head[1:]:
                        name, _, value = h.partition(":")
                        if name.strip().lower() in ("content-length", "l"):
                            length = int(value.strip() or 0)
                    if len(buf) < end + 4 + length:
                        break
                    body = buf[end + 4:end + 4 + length]
                    buf = buf[end + 4 + length:]
                    self.handle(n, head[0], head[1:], body)
        except (OSError, ssl.SSLError):
            pass
        self.log("closed %d" % n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()

    media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    media.bind(("127.0.0.1", 0))
    threading.Thread(target=lambda: [media.recv(2048) for _ in iter(int, 1)], daemon=True).start()
    proxy = Proxy(a.log, media.getsockname()[1])

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)
    proxy.log("ready")
    n = 0
    while True:
        raw, _ = srv.accept()
        try:
            conn = ctx.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        n += 1
        proxy.conns[n] = conn
        threading.Thread(target=proxy.serve, args=(n, conn), daemon=True).start()


if __name__ == "__main__":
    os.umask(0o077)
    main()
