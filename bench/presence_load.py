#!/usr/bin/env python3
"""Publishes dialog state for numbers FIRST..FIRST+COUNT-1 to the bench's
presence server (UDP 127.0.0.1:5060), each one flipping between a call in
progress and no call every second, for SECONDS: every change of every number
reaches its watchers as one NOTIFY. The numbers take their turns spread over
each second, as colleagues' calls come and go, not all at once.

Each call is a publication of its own, as a PBX publishes each dialog, and
the call's end withdraws it (Expires: 0 with its SIP-ETag), so nothing piles
up. Updating one publication from a terminated dialog to the next call's
confirmed one does not work: the presence server keeps a terminated dialog
terminated ("Trying to update an already terminated state. Skipping
update."), so every number would change twice and then never again.

    presence_load.py FIRST COUNT SECONDS

The desktop tests import Publisher to set a number's state once.
"""
import signal
import socket
import sys
import time
import uuid


# How long an ended call's publication lives; the bench's presence server
# looks for expired ones every 2 s, so a number's document holds one or two
# ended calls beside the current one.
ENDED_EXPIRES_S = 2


class Publisher:
    """PUBLISH Event: dialog for any number, from one UDP socket on loopback."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2.0)
        self.port = self.sock.getsockname()[1]
        self.etags = {}
        self.versions = {}

    def publish(self, user, state, dialog_id, direction="recipient", expires=120):
        """One dialog of USER in STATE (early, confirmed, terminated); True once accepted."""
        version = self.versions.get(user, 0) + 1
        self.versions[user] = version
        text = (f'<?xml version="1.0"?>\n<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" '
                f'version="{version}" state="full" entity="sip:{user}@bench.test">'
                f'<dialog id="{dialog_id}" direction="{direction}"><state>{state}</state></dialog>'
                f'</dialog-info>')
        lines = [f"PUBLISH sip:{user}@bench.test SIP/2.0",
                 f"Via: SIP/2.0/UDP 127.0.0.1:{self.port};branch=z9hG4bK{uuid.uuid4().hex};rport",
                 "Max-Forwards: 70",
                 f"From: <sip:{user}@bench.test>;tag={uuid.uuid4().hex[:8]}",
                 f"To: <sip:{user}@bench.test>",
                 f"Call-ID: {uuid.uuid4().hex}@load",
                 "CSeq: 1 PUBLISH", "Event: dialog", f"Expires: {expires}",
                 "Content-Type: application/dialog-info+xml"]
        if user in self.etags:
            lines.append(f"SIP-If-Match: {self.etags[user]}")
        lines.append(f"Content-Length: {len(text.encode())}")
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + text).encode(), ("127.0.0.1", 5060))
        try:
            reply = self.sock.recv(65535).decode(errors="replace")
        except socket.timeout:
            return False
        for line in reply.split("\r\n"):
            if line.lower().startswith("sip-etag:"):
                self.etags[user] = line.split(":", 1)[1].strip()
        return reply.startswith("SIP/2.0 200")

    def withdraw(self, user):
        """Ends USER's publication: the server forgets its dialog. True once accepted."""
        etag = self.etags.pop(user, None)
        if etag is None:
            return False
        lines = [f"PUBLISH sip:{user}@bench.test SIP/2.0",
                 f"Via: SIP/2.0/UDP 127.0.0.1:{self.port};branch=z9hG4bK{uuid.uuid4().hex};rport",
                 "Max-Forwards: 70",
                 f"From: <sip:{user}@bench.test>;tag={uuid.uuid4().hex[:8]}",
                 f"To: <sip:{user}@bench.test>",
                 f"Call-ID: {uuid.uuid4().hex}@load",
                 "CSeq: 1 PUBLISH", "Event: dialog", "Expires: 0",
                 f"SIP-If-Match: {etag}", "Content-Length: 0"]
        self.sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), ("127.0.0.1", 5060))
        try:
            reply = self.sock.recv(65535).decode(errors="replace")
        except socket.timeout:
            return False
        return reply.startswith("SIP/2.0 200")


class Stopped(Exception):
    """SIGTERM: the run is over."""


def main():
    first, count, seconds = (int(a) for a in sys.argv[1:4])
    publisher = Publisher()
    sent = failed = 0

    def stop(*_):
        raise Stopped()
    signal.signal(signal.SIGTERM, stop)

    start = time.monotonic()
    tick = 0
    try:
        for tick in range(seconds):
            for i in range(count):
                user = first + i
                time.sleep(max(0.0, start + tick + i / count - time.monotonic()))
                if tick % 2 == 0:
                    publisher.etags.pop(user, None)  # a new call: a publication of its own
                    ok = publisher.publish(user, "confirmed", f"load{user}-{tick // 2}")
                else:
                    # kept a moment only: the server drops it when it expires
                    ok = publisher.publish(user, "terminated", f"load{user}-{tick // 2}", expires=ENDED_EXPIRES_S)
                sent += 1
                failed += not ok
            # the next round on the next second
            time.sleep(max(0.0, start + tick + 1 - time.monotonic()))
    except Stopped:
        pass
    finally:
        # The calls in progress end with the run: left confirmed, they would
        # keep the next run's lamps busy for as long as they live.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if tick % 2 == 0:
            for i in range(count):
                if first + i in publisher.etags:
                    publisher.publish(first + i, "terminated", f"load{first + i}-{tick // 2}",
                                      expires=ENDED_EXPIRES_S)
    print(f"published={sent} refused={failed}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
