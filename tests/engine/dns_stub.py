#!/usr/bin/python3
"""Minimal DNS server for tests: dns_stub.py [HOST:]PORT NAME...

Listens on HOST:PORT (UDP; HOST defaults to 127.0.0.1), answers A queries for the given names with
127.0.0.1, other queries for them with no record, and any other name with
NXDOMAIN. Prints "ready" once listening, then one line per query
("NAME TYPE")."""
import socket
import struct
import sys

host, _, port = sys.argv[1].rpartition(":")
host, port = host or "127.0.0.1", int(port)
names = {n.lower().rstrip(".") for n in sys.argv[2:]}
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((host, port))
print("ready", flush=True)
while True:
    data, peer = sock.recvfrom(4096)
    if len(data) < 17:
        continue
    qid, _flags, qdcount = struct.unpack(">HHH", data[:6])
    i, labels = 12, []
    while i < len(data) and data[i]:
        n = data[i]
        labels.append(data[i + 1:i + 1 + n].decode("ascii", "replace"))
        i += 1 + n
    qtype, _qclass = struct.unpack(">HH", data[i + 1:i + 5])
    question = data[12:i + 5]
    name = ".".join(labels).lower()
    print(name, qtype, flush=True)
    answer, ancount, rcode = b"", 0, 0
    if name not in names:
        rcode = 3
    elif qtype == 1:
        answer = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("127.0.0.1")
        ancount = 1
    header = struct.pack(">HHHHHH", qid, 0x8180 | rcode, 1, ancount, 0, 0)
    sock.sendto(header + question + answer, peer)
