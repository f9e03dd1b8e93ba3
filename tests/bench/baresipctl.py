#!/usr/bin/python3
"""Drive a bench baresip peer over its ctrl_tcp port (netstring-framed JSON).

baresip 1.0's ctrl_tcp serves ONE client at a time: a second connection
silently replaces the first. Keep one Peer per far end for both commands
and events.

As a module (tests add $NORVO_BENCH_DIR to sys.path):

    from baresipctl import Peer
    with Peer.for_user("101") as p101:           # port from NORVO_BENCH_PEER_101_CTRL
        p101.cmd("dial", "sip:100@127.0.0.1")
        p101.wait("CALL_ESTABLISHED", timeout=10)

As a command:

    baresipctl.py PORT|USER [-t SECONDS] [-u EVENT] [COMMAND [PARAMS]]

sends COMMAND (if given), prints the reply and every event until SECONDS
pass or EVENT arrives; exits 1 if -u EVENT was not seen or the command failed.

Useful commands: dial URI, accept, hangup, hold, resume, transfer URI,
sndcode DIGIT, line N, listcalls. Useful events: CALL_INCOMING, CALL_RINGING,
CALL_ESTABLISHED, CALL_MENC (param "0,audio,AES_CM_128_HMAC_SHA1_80"),
CALL_CLOSED (param = reason), CALL_DTMF_START (param = digit), TRANSFER
(param = Refer-To), CALL_REMOTE_SDP (param offer|answer). CALL_RTCP events
are dropped.
"""
import argparse
import json
import os
import queue
import re
import socket
import sys
import threading
import time


class BaresipError(Exception):
    pass


class Peer:
    def __init__(self, port, name=None, connect_timeout=5.0):
        self.port = int(port)
        self.name = name or str(port)
        self.sock = _connect(self.port, connect_timeout)
        self.events = queue.Queue()
        self.responses = queue.Queue()
        self._token = 0
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()

    @classmethod
    def for_user(cls, user):
        """The bench peer of USER, also one started later with `bench.sh peer`."""
        return cls(peer_info(user)["CTRL"], name=user)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def _read_loop(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while True:
                colon = buf.find(b":")
                if colon < 0:
                    break
                n = int(buf[:colon])
                if len(buf) < colon + 1 + n + 1:
                    break
                msg = json.loads(buf[colon + 1:colon + 1 + n])
                buf = buf[colon + 1 + n + 1:]
                if msg.get("response"):
                    self.responses.put(msg)
                elif msg.get("type") != "CALL_RTCP":
                    msg["time"] = time.monotonic()
                    self.events.put(msg)
        self.events.put({"event": True, "type": "_DISCONNECTED"})

    def cmd(self, command, params="", timeout=5.0):
        """Sends a command, returns its reply text; raises on failure."""
        self._token += 1
        token = "t%d" % self._token
        body = json.dumps({"command": command, "params": params, "token": token}).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body + b",")
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise BaresipError("%s: no reply to '%s %s'" % (self.name, command, params))
            try:
                reply = self.responses.get(timeout=left)
            except queue.Empty:
                continue
            if reply.get("token") not in (None, token):
                continue  # a late reply to an earlier command
            if not reply.get("ok"):
                raise BaresipError("%s: '%s %s' failed: %s" % (self.name, command, params,
                                                               reply.get("data", "")))
            return reply.get("data", "")

    def wait(self, etype, timeout=10.0, param=None):
        """Waits for the next event of type ETYPE (and PARAM, if given); returns it.
        Events of other types that arrive meanwhile are dropped."""
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise BaresipError("%s: no %s event within %.1f s" % (self.name, etype, timeout))
            try:
                ev = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if ev.get("type") == "_DISCONNECTED":
                raise BaresipError("%s: control connection closed" % self.name)
            if ev.get("type") == etype and (param is None or ev.get("param") == param):
                return ev

    def drain(self):
        """Drops the events received so far."""
        while True:
            try:
                self.events.get_nowait()
            except queue.Empty:
                return

    def call_count(self):
        m = re.search(r"Active calls \((\d+)\)", self.cmd("listcalls"))
        return int(m.group(1)) if m else 0

    def hangup_all(self, timeout=5.0):
        """Hangs up every call, waiting for each to close."""
        end = time.monotonic() + timeout
        while self.call_count() > 0:
            if time.monotonic() > end:
                raise BaresipError("%s: calls still open after %.1f s" % (self.name, timeout))
            self.cmd("hangup")
            try:
                self.wait("CALL_CLOSED", timeout=max(0.1, end - time.monotonic()))
            except BaresipError:
                pass


def peer_info(user):
    """CTRL, URI, SOURCE, SND (recordings folder) and LOG of the bench peer USER:
    from the environment for peers started with the bench, else from the
    peer.env file that `bench.sh peer` writes into the run folder."""
    prefix = "NORVO_BENCH_PEER_%s_" % user.upper()
    info = {k[len(prefix):]: v for k, v in os.environ.items() if k.startswith(prefix)}
    path = os.path.join(os.environ.get("NORVO_BENCH_RUN", ""), "peer-%s" % user, "peer.env")
    if "CTRL" not in info and os.path.exists(path):
        with open(path) as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                if k.startswith(prefix):
                    info[k[len(prefix):]] = v
    if "CTRL" not in info:
        raise BaresipError("no bench peer for user %s" % user)
    return info


def _connect(port, timeout):
    """Connects, retrying while the peer is still starting."""
    end = time.monotonic() + timeout
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
            s.settimeout(None)
            return s
        except OSError as e:
            if time.monotonic() > end:
                raise BaresipError("cannot connect to baresip ctrl_tcp port %d: %s" % (port, e))
            time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser(description="Send one command to a bench baresip peer.")
    ap.add_argument("peer", help="ctrl_tcp port, or a bench peer's user name")
    ap.add_argument("-t", type=float, default=2.0, help="seconds to listen for events")
    ap.add_argument("-u", metavar="EVENT", help="stop at this event; exit 1 if it does not come")
    ap.add_argument("command", nargs="?")
    ap.add_argument("params", nargs="?", default="")
    a = ap.parse_intermixed_args()
    try:
        if a.peer.isdigit() and int(a.peer) > 1023:
            peer = Peer(a.peer)
        else:
            peer = Peer.for_user(a.peer)
        with peer:
            if a.command:
                print(peer.cmd(a.command, a.params).rstrip())
            if a.u:
                ev = peer.wait(a.u, timeout=a.t)
                print(json.dumps(ev))
                return 0
            end = time.monotonic() + a.t
            while time.monotonic() < end:
                try:
                    ev = peer.events.get(timeout=max(0.01, end - time.monotonic()))
                except queue.Empty:
                    continue
                print(json.dumps(ev))
        return 0
    except BaresipError as e:
        print("baresipctl: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
