#!/usr/bin/python3
"""Small HTTP(S) server for tests, standard library only.

Listens on 127.0.0.1 on a free port and writes that port to --port-file once it
accepts connections. Answers from the routes file, read again on every request:
  {"/path": {"status": 200, "body": "...", "headers": [["Name", "value"], ...],
             "delay_ms": 0, "hang": false}}
Routes match the path without its query; other paths answer 404. Each request is
appended to --log as one JSON line (method, raw target, headers in order, body)
before the answer is sent. "hang" reads the request and then never answers.
Stops on SIGTERM.
"""

import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.log_request_line({
            "method": self.command,
            "path": self.path,
            "headers": [[n, v] for n, v in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
        })
        route = self.server.find_route(urlsplit(self.path).path)
        if route.get("hang"):
            while True:
                time.sleep(3600)
        if route.get("delay_ms"):
            time.sleep(route["delay_ms"] / 1000.0)
        if "body_hex" in route:
            payload = bytes.fromhex(route["body_hex"])
        else:
            payload = route.get("body", "").encode("utf-8")
        self.send_response(int(route.get("status", 200)))
        names = set()
        for name, value in route.get("headers", []):
            self.send_header(name, value)
            names.add(name.lower())
        if "content-length" not in names:
            self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, routes_path, log_path, tls_context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.routes_path = routes_path
        self.log_path = log_path
        self.tls_context = tls_context
        self.log_lock = threading.Lock()

    def find_route(self, path):
        try:
            with open(self.routes_path, encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        return routes.get(path, {"status": 404, "body": ""})

    def log_request_line(self, entry):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line)

    # The TLS handshake runs on the request's own thread, so a client that
    # connects and stays silent does not hold up the others.
    def finish_request(self, request, client_address):
        if self.tls_context is None:
            return super().finish_request(request, client_address)
        try:
            tls = self.tls_context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return None
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()

    def handle_error(self, request, client_address):  # clients that leave early
        pass


def write_port(path, port):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = Server(args.routes, args.log, context)
    write_port(args.port_file, server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
