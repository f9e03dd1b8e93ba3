#!/usr/bin/env python3
"""Publishes dialog state for numbers FIRST..FIRST+COUNT-1 to the bench's
presence server (UDP 127.0.0.1:5060), each one flipping between a confirmed
and a terminated dialog every second, for SECONDS. Each number keeps its
publication (SIP-If-Match with the last SIP-ETag), so the state replaces the
previous one instead of piling up.

    presence_load.py FIRST COUNT SECONDS
"""
import socket
import sys
import time
import uuid

first, count, seconds = (int(a) for a in sys.argv[1:4])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
sock.settimeout(2.0)
port = sock.getsockname()[1]
etags = {}


def body(user, version, busy):
    # a new dialog for each call: the server keeps a terminated one terminated
    state = "confirmed" if busy else "terminated"
    return (f'<?xml version="1.0"?>\n<dialog-info xmlns="urn:ietf:params:xml:ns:dialog-info" '
            f'version="{version}" state="full" entity="sip:{user}@bench.test">'
            f'<dialog id="load{user}-{(version - 1) // 2}" direction="recipient"><state>{state}</state></dialog>'
            f'</dialog-info>')


def publish(user, version, busy):
    text = body(user, version, busy)
    lines = [f"PUBLISH sip:{user}@bench.test SIP/2.0",
             f"Via: SIP/2.0/UDP 127.0.0.1:{port};branch=z9hG4bK{uuid.uuid4().hex};rport",
             "Max-Forwards: 70",
             f"From: <sip:{user}@bench.test>;tag={uuid.uuid4().hex[:8]}",
             f"To: <sip:{user}@bench.test>",
             f"Call-ID: {uuid.uuid4().hex}@load",
             "CSeq: 1 PUBLISH", "Event: dialog", "Expires: 120",
             "Content-Type: application/dialog-info+xml"]
    if user in etags:
        lines.append(f"SIP-If-Match: {etags[user]}")
    lines.append(f"Content-Length: {len(text.encode())}")
    sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + text).encode(), ("127.0.0.1", 5060))
    try:
        reply = sock.recv(65535).decode(errors="replace")
    except socket.timeout:
        return False
    for line in reply.split("\r\n"):
        if line.lower().startswith("sip-etag:"):
            etags[user] = line.split(":", 1)[1].strip()
    return reply.startswith("SIP/2.0 200")


sent = failed = 0
start = time.monotonic()
for tick in range(seconds):
    for i in range(count):
        ok = publish(first + i, tick + 1, tick % 2 == 0)
        sent += 1
        failed += not ok
    # the next round on the next second
    time.sleep(max(0.0, start + tick + 1 - time.monotonic()))
print(f"published={sent} refused={failed}")
sys.exit(1 if failed else 0)
