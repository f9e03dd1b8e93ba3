#!/usr/bin/env python3
"""Publishes dialog state for numbers FIRST..FIRST+COUNT-1 to the bench's
presence server (UDP 127.0.0.1:5060), each one flipping between a confirmed
and a terminated dialog every second, for SECONDS. Each number keeps its
publication (SIP-If-Match with the last SIP-ETag), so the state replaces the
previous one instead of piling up.

    presence_load.py FIRST COUNT SECONDS

The desktop tests import Publisher to set a number's state once.
"""
import socket
import sys
import time
import uuid


class Publisher:
    """PUBLISH Event: dialog for any number, from one UDP socket on loopback."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(2.0)
        self.port = self.sock.getsockname()[1]
        self.etags = {}
        self.versions = {}

    def publish(self, user, state, dialog_id, direction="recipient"):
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
                 "CSeq: 1 PUBLISH", "Event: dialog", "Expires: 120",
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


def main():
    first, count, seconds = (int(a) for a in sys.argv[1:4])
    publisher = Publisher()
    sent = failed = 0
    start = time.monotonic()
    for tick in range(seconds):
        for i in range(count):
            # a new dialog for each call: the server keeps a terminated one terminated
            ok = publisher.publish(first + i, "confirmed" if tick % 2 == 0 else "terminated", f"load{first + i}-{tick // 2}")
            sent += 1
            failed += not ok
        # the next round on the next second
        time.sleep(max(0.0, start + tick + 1 - time.monotonic()))
    print(f"published={sent} refused={failed}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
