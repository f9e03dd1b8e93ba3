#!/usr/bin/python3
"""Minimal DNS server for tests: dns_stub.py [HOST:]PORT RECORD...

Listens on HOST:PORT (UDP; HOST defaults to 127.0.0.1). Each RECORD is
  NAME                              an A record 127.0.0.1
  NAME=ADDR                         an A record ADDR
  NAME=srv:PRIO:WEIGHT:PORT:TARGET  an SRV record (repeat NAME for several)
Queries for a listed name get its records of the asked type (none when it has
none of that type); any other name gets NXDOMAIN. Prints "ready" once
listening, then one line per query ("NAME TYPE")."""
import socket
import struct
import sys

host, _, port = sys.argv[1].rpartition(":")
host, port = host or "127.0.0.1", int(port)
records = {}  # name -> [(type, rdata)]


def encode_name(name):
    return b"".join(bytes([len(p)]) + p.encode("ascii") for p in name.rstrip(".").split(".") if p) + b"\0"


for arg in sys.argv[2:]:
    name, _, value = arg.partition("=")
    name = name.lower().rstrip(".")
    if value.startswith("srv:"):
        prio, weight, srv_port, target = value[4:].split(":")
        rdata = struct.pack(">HHH", int(prio), int(weight), int(srv_port)) + encode_name(target)
        records.setdefault(name, []).append((33, rdata))
    else:
        records.setdefault(name, []).append((1, socket.inet_aton(value or "127.0.0.1")))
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
    if name not in records:
        rcode = 3
    for rtype, rdata in records.get(name, []):
        if rtype == qtype:
            answer += b"\xc0\x0c" + struct.pack(">HHIH", rtype, 1, 60, len(rdata)) + rdata
            ancount += 1
    header = struct.pack(">HHHHHH", qid, 0x8180 | rcode, 1, ancount, 0, 0)
    sock.sendto(header + question + answer, peer)
