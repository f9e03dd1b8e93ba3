#!/usr/bin/env python3
"""A small SIP caller for the bench: sends one INVITE (or --method) through the proxy over
UDP (127.0.0.1:5060), answers the proxy's digest challenge, and prints the
final response as received. A 2xx is acknowledged and the call hung up at
once; a failure is acknowledged as the proxy expects.

  sip_send.py --user 105 --target 100 [--method M] [--ctype TYPE] [--body FILE]
              [--header 'Name: value']... [--drop NAME]... [--contact VALUE]
              [--timeout S]

--drop leaves out one of the INVITE's own headers (Contact, Max-Forwards...),
--contact replaces the Contact value. The password is the bench's
NORVO_BENCH_USER_<USER>_PASSWORD; the realm comes from the challenge.
Exit status: 0 with a final response printed, 1 without one.
"""
import argparse
import hashlib
import os
import random
import re
import socket
import sys
import time

PROXY = ("127.0.0.1", 5060)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def header(msg, name):
    m = re.search(r"^%s\s*:\s*(.*)$" % re.escape(name), msg, re.M | re.I)
    return m.group(1).strip() if m else None


def headers(msg, name):
    return [v.strip() for v in re.findall(r"^%s\s*:\s*(.*)$" % re.escape(name), msg, re.M | re.I)]


def status(msg):
    m = re.match(r"SIP/2\.0 (\d{3})", msg)
    return int(m.group(1)) if m else None


class Caller:
    def __init__(self, args):
        self.args = args
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.call_id = "%x@127.0.0.1" % random.getrandbits(64)
        self.tag = "%x" % random.getrandbits(32)
        self.cseq = 1
        self.ruri = "sip:%s@127.0.0.1" % args.target
        self.body = open(args.body, "rb").read().decode() if args.body else ""
        self.deadline = time.monotonic() + args.timeout

    def send(self, text):
        self.sock.sendto(text.encode(), PROXY)

    def recv(self, limit):
        self.sock.settimeout(max(0.01, limit))
        try:
            data, _ = self.sock.recvfrom(65535)
        except socket.timeout:
            return None
        return data.decode(errors="replace")

    def invite(self, auth=None):
        self.branch = "z9hG4bK%x" % random.getrandbits(48)
        a = self.args
        method = a.method
        lines = ["%s %s SIP/2.0" % (method, self.ruri)]
        own = [
            ("Via", "SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (self.port, self.branch)),
            ("Max-Forwards", "70"),
            ("From", "<sip:%s@127.0.0.1>;tag=%s" % (a.user, self.tag)),
            ("To", "<%s>" % self.ruri),
            ("Call-ID", self.call_id),
            ("CSeq", "%d %s" % (self.cseq, method)),
            ("Contact", a.contact or "<sip:%s@127.0.0.1:%d>" % (a.user, self.port)),
        ]
        for name, value in own:
            if name.lower() not in [d.lower() for d in a.drop]:
                lines.append("%s: %s" % (name, value))
        if auth:
            lines.append(auth)
        lines += a.header
        if a.ctype:
            lines.append("Content-Type: %s" % a.ctype)
        lines.append("Content-Length: %d" % len(self.body.encode()))
        return "\r\n".join(lines) + "\r\n\r\n" + self.body

    def ack_failure(self, resp):
        # the ACK of a failure goes hop by hop, in the INVITE's transaction
        to = header(resp, "To") or "<%s>" % self.ruri
        self.send("\r\n".join([
            "ACK %s SIP/2.0" % self.ruri,
            "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (self.port, self.branch),
            "Max-Forwards: 70",
            "From: <sip:%s@127.0.0.1>;tag=%s" % (self.args.user, self.tag),
            "To: %s" % to, "Call-ID: %s" % self.call_id,
            "CSeq: %d ACK" % self.cseq, "Content-Length: 0", "", ""]))

    def in_dialog(self, method, resp, cseq, branch=None):
        # a request of the dialog: to the peer's Contact, through the
        # recorded routes (reversed for the caller), always via the proxy
        contact = re.search(r"<([^>]*)>", header(resp, "Contact") or "")
        target = contact.group(1) if contact else self.ruri
        routes = []
        for rr in headers(resp, "Record-Route"):
            routes += [r.strip() for r in rr.split(",")]
        routes.reverse()
        lines = ["%s %s SIP/2.0" % (method, target),
                 "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (
                     self.port, branch or "z9hG4bK%x" % random.getrandbits(48)),
                 "Max-Forwards: 70",
                 "From: <sip:%s@127.0.0.1>;tag=%s" % (self.args.user, self.tag),
                 "To: %s" % header(resp, "To"), "Call-ID: %s" % self.call_id,
                 "CSeq: %d %s" % (cseq, method)]
        lines += ["Route: %s" % r for r in routes]
        lines += ["Content-Length: 0", "", ""]
        self.send("\r\n".join(lines))

    def hang_up(self, ok):
        # BYE until it is answered; a repeated 2xx of the INVITE gets its ACK again
        end = min(self.deadline, time.monotonic() + 10)
        bye = "%d BYE" % (self.cseq + 1)
        next_send = 0.0
        branch = "z9hG4bK%x" % random.getrandbits(48)
        while time.monotonic() < end:
            if time.monotonic() >= next_send:
                self.in_dialog("BYE", ok, self.cseq + 1, branch)
                next_send = time.monotonic() + 1.0
            resp = self.recv(min(next_send, end) - time.monotonic())
            if resp is None or header(resp, "Call-ID") != self.call_id:
                continue
            cseq = header(resp, "CSeq") or ""
            if cseq == bye and (status(resp) or 0) >= 200:
                return
            if cseq == "%d INVITE" % self.cseq and (status(resp) or 0) < 300:
                self.in_dialog("ACK", ok, self.cseq)

    def authorization(self, resp):
        code = status(resp)
        chal = header(resp, "Proxy-Authenticate" if code == 407 else "WWW-Authenticate") or ""
        p = dict(re.findall(r'(\w+)="?([^",]*)"?', chal))
        user = self.args.user
        pw = os.environ.get("NORVO_BENCH_USER_%s_PASSWORD" % user.upper(), "")
        ha1 = md5("%s:%s:%s" % (user, p.get("realm", ""), pw))
        ha2 = md5("%s:%s" % (self.args.method, self.ruri))
        cnonce = "%x" % random.getrandbits(32)
        nc = "00000001"
        if "qop" in p:
            response = md5("%s:%s:%s:%s:auth:%s" % (ha1, p["nonce"], nc, cnonce, ha2))
            extra = ', qop=auth, nc=%s, cnonce="%s"' % (nc, cnonce)
        else:
            response = md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
            extra = ""
        name = "Proxy-Authorization" if code == 407 else "Authorization"
        return '%s: Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", algorithm=MD5%s' % (
            name, user, p.get("realm", ""), p.get("nonce", ""), self.ruri, response, extra)

    def run(self):
        request = self.invite()
        authed = False
        provisional = False
        next_send = 0.0
        interval = 0.5
        while time.monotonic() < self.deadline:
            now = time.monotonic()
            if not provisional and now >= next_send:
                self.send(request)
                next_send = now + interval
                interval = min(interval * 2, 4.0)
            resp = self.recv(min(next_send - now, self.deadline - now) if not provisional else self.deadline - now)
            if resp is None or status(resp) is None:
                continue
            if header(resp, "Call-ID") != self.call_id:
                continue
            code = status(resp)
            cseq = header(resp, "CSeq") or ""
            if not cseq.startswith("%d " % self.cseq):
                continue  # a retransmission of an earlier transaction
            if code < 200:
                provisional = True
                continue
            if code in (401, 407) and not authed:
                if self.args.method == "INVITE":
                    self.ack_failure(resp)
                authed = True
                self.cseq += 1
                request = self.invite(self.authorization(resp))
                provisional = False
                next_send = 0.0
                interval = 0.5
                continue
            if self.args.method != "INVITE":
                pass
            elif code < 300:
                self.in_dialog("ACK", resp, self.cseq)
                self.hang_up(resp)
            else:
                self.ack_failure(resp)
            sys.stdout.write(resp)
            sys.stdout.flush()
            return 0
        sys.stderr.write("sip_send: no final response\n")
        return 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", required=True)
    ap.add_argument("--target", required=True)
    ap.add_argument("--method", default="INVITE")
    ap.add_argument("--ctype", default="")
    ap.add_argument("--body")
    ap.add_argument("--header", action="append", default=[])
    ap.add_argument("--drop", action="append", default=[])
    ap.add_argument("--contact")
    ap.add_argument("--timeout", type=float, default=20.0)
    return Caller(ap.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
