#!/usr/bin/python3
"""The provider's web services for the mobile end-to-end test, standard library only.

HTTPS on 127.0.0.1, a free port written to --port-file once it listens:
  GET  /prov/lines.xml       the provisioning document of --prov
  POST /norvo-api/sms.php    the SMS API reply of --sms, whatever the action
  POST /app/norvo_push/      {"ok": true}, or a refusal when "ACTION:USER" of the
                             request is given with --refuse (repeatable)
Everything else answers 404. Each push request is appended to --log as one JSON
line: action, user, device, token. Stops on SIGTERM.
"""

import argparse
import json
import os
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

REFUSAL = "Ligne refusée par le service push"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet
        pass

    def reply(self, status, body, content_type="application/json"):
        payload = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        if self.path == "/prov/lines.xml":
            self.reply(200, self.server.prov, "application/xml")
        else:
            self.reply(404, "")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", errors="replace")
        if self.path == "/norvo-api/sms.php":
            self.reply(200, self.server.sms)
        elif self.path == "/app/norvo_push/":
            try:
                request = json.loads(body)
            except ValueError:
                return self.reply(400, "")
            entry = {k: request.get(k) for k in ("action", "user", "device", "token")}
            self.server.log_push(entry)
            if "%s:%s" % (entry["action"], entry["user"]) in self.server.refuse:
                self.reply(200, json.dumps({"ok": False, "error": REFUSAL}, ensure_ascii=False))
            else:
                self.reply(200, '{"ok":true}')
        else:
            self.reply(404, "")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, args, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        with open(args.prov, encoding="utf-8") as f:
            self.prov = f.read()
        with open(args.sms, encoding="utf-8") as f:
            self.sms = f.read()
        self.refuse = set(args.refuse)
        self.log_path = args.log
        self.log_lock = threading.Lock()

    def log_push(self, entry):
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, ensure_ascii=False, sort_keys=True) + "\n")

    # The handshake runs on the request's own thread.
    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        try:
            super().finish_request(tls, client_address)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser()
    for name in ("--cert", "--key", "--port-file", "--log", "--prov", "--sms"):
        ap.add_argument(name, required=True)
    ap.add_argument("--refuse", action="append", default=[])
    args = ap.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(args, context)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
