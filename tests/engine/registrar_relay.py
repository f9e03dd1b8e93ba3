#!/usr/bin/python3
"""A TLS relay between the phone and the bench's registrar (stdlib only).

    registrar_relay.py --port P --upstream HOST:PORT --cert CRT --key KEY
                       --log FILE [--hold-unregister SECONDS] [--control FILE]

Each connection from the phone gets its own TLS connection to the registrar,
and SIP messages are passed on whole in both directions. With
--hold-unregister, a REGISTER that removes a binding (Expires: 0, or
;expires=0 in its Contact) is passed on only that many seconds later, while
the messages after it go through at once: the registrar sees it after them.
With --control, a line "drop N" appended to that file closes the phone's
connection N (both its ends) as a registrar would. Steps are appended to the
log file ("ready", "accepted N", "register N", "unregister-held N",
"unregister-sent N", "dropped N", "closed N") for the test to poll.
"""
import argparse
import os
import re
import socket
import ssl
import threading
import time

UNREGISTER = re.compile(r"^(expires:\s*0\s*$|(contact|m):.*;\s*expires=0\b)", re.I | re.M)


class Relay:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.pairs = {}

    def log(self, text):
        with self.lock, open(self.args.log, "a") as f:
            f.write(text + "\n")

    def messages(self, sock):
        """Yields whole SIP messages (bytes) read from `sock`, keep-alives apart."""
        buf = b""
        while True:
            data = sock.recv(65536)
            if not data:
                return
            buf += data
            while buf:
                if buf.startswith(b"\r\n"):
                    # CRLF pings and pongs go through as they are.
                    n = len(buf) - len(buf.lstrip(b"\r\n"))
                    yield buf[:n]
                    buf = buf[n:]
                    continue
                end = buf.find(b"\r\n\r\n")
                if end < 0:
                    break
                length = 0
                for h in buf[:end].decode(errors="replace").split("\r\n")[1:]:
                    name, _, value = h.partition(":")
                    if name.strip().lower() in ("content-length", "l"):
                        length = int(value.strip() or 0)
                if len(buf) < end + 4 + length:
                    break
                yield buf[:end + 4 + length]
                buf = buf[end + 4 + length:]

    def send(self, sock, lock, data):
        with lock:
            try:
                sock.sendall(data)
            except (OSError, ssl.SSLError):
                pass

    def upward(self, n, phone, registrar, lock):
        try:
            for msg in self.messages(phone):
                head = msg.split(b"\r\n\r\n", 1)[0].decode(errors="replace")
                if head.startswith("REGISTER "):
                    if self.args.hold_unregister and UNREGISTER.search(head):
                        self.log("unregister-held %d" % n)

                        def later(m=msg):
                            time.sleep(self.args.hold_unregister)
                            self.send(registrar, lock, m)
                            self.log("unregister-sent %d" % n)
                        threading.Thread(target=later, daemon=True).start()
                        continue
                    self.log("register %d" % n)
                self.send(registrar, lock, msg)
        except (OSError, ssl.SSLError):
            pass
        self.close(n)

    def downward(self, n, phone, registrar):
        try:
            while True:
                data = registrar.recv(65536)
                if not data:
                    break
                phone.sendall(data)
        except (OSError, ssl.SSLError):
            pass
        self.close(n)

    def close(self, n, why="closed"):
        pair = self.pairs.pop(n, None)
        if not pair:
            return
        for s in pair:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        self.log("%s %d" % (why, n))

    def watch_control(self):
        done = 0
        while True:
            time.sleep(0.05)
            try:
                with open(self.args.control) as f:
                    lines = f.read().splitlines()
            except OSError:
                continue
            for line in lines[done:]:
                if line.startswith("drop "):
                    self.close(int(line.split()[1]), "dropped")
            done = len(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--upstream", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--hold-unregister", type=float, default=0)
    ap.add_argument("--control")
    a = ap.parse_args()
    relay = Relay(a)
    host, _, port = a.upstream.rpartition(":")

    server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_ctx.load_cert_chain(a.cert, a.key)
    client_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    client_ctx.check_hostname = False
    client_ctx.verify_mode = ssl.CERT_NONE
    # Each connection is read and written from two threads: TLS 1.2 has no
    # messages after the handshake that a read and a write could race over.
    for ctx in (server_ctx, client_ctx):
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    if a.control:
        threading.Thread(target=relay.watch_control, daemon=True).start()

    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(8)
    relay.log("ready")
    n = 0
    while True:
        raw, _ = srv.accept()
        try:
            phone = server_ctx.wrap_socket(raw, server_side=True)
            registrar = client_ctx.wrap_socket(socket.create_connection((host, int(port))))
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        n += 1
        relay.pairs[n] = (phone, registrar)
        relay.log("accepted %d" % n)
        lock = threading.Lock()
        threading.Thread(target=relay.upward, args=(n, phone, registrar, lock), daemon=True).start()
        threading.Thread(target=relay.downward, args=(n, phone, registrar), daemon=True).start()


if __name__ == "__main__":
    os.umask(0o077)
    main()
