#!/usr/bin/python3
"""A stand-in PackageKit on a private system bus of its own, for tests.

    fake_packagekit.py DIR [--outcome success|not-authorized|cancelled|spoofed] [--step-ms N]

Starts dbus-daemon listening on DIR/system_bus_socket, takes the name
org.freedesktop.PackageKit there and serves CreateTransaction and, on each
transaction, SetHints and InstallFiles. Each InstallFiles call is recorded in
DIR/calls.json (one JSON object a line: flags, files, hints, and the SHA-256 of
each file as it was when the call came). The transaction then reports progress
(the Percentage property, 0 then 40 then 100, as PropertiesChanged) and ends as
the outcome says, one step every N ms (300 by default): Finished(success), or ErrorCode then Finished(failed), or
Finished(cancelled). "spoofed" is not-authorized, but first another client of
the bus (not PackageKit) sends Finished(success) on the transaction's path.

When the bus and the name are ready, the bus address is written to
DIR/address (renamed into place). SIGTERM ends the daemon and the bus.
"""
import ctypes
import hashlib
import json
import os
import signal
import subprocess
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.PackageKit"
ROOT = "/org/freedesktop/PackageKit"
TRANSACTION = "org.freedesktop.PackageKit.Transaction"
EXIT_SUCCESS, EXIT_FAILED, EXIT_CANCELLED = 1, 2, 3
ERROR_NOT_AUTHORIZED = 48
PR_SET_PDEATHSIG = 1

ROOT_XML = f"""<node><interface name="{NAME}">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
</interface></node>"""
TRANSACTION_XML = f"""<node><interface name="{TRANSACTION}">
  <method name="SetHints"><arg type="as" direction="in"/></method>
  <method name="InstallFiles"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <signal name="ErrorCode"><arg type="u"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
  <property name="Percentage" type="u" access="read"/>
</interface></node>"""

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""


class FakePackageKit:
    def __init__(self, directory, outcome, step_ms, bus, intruder):
        self.intruder = intruder
        self.dir = directory
        self.outcome = outcome
        self.step_ms = step_ms
        self.bus = bus
        self.count = 0
        self.hints = {}
        root_info = Gio.DBusNodeInfo.new_for_xml(ROOT_XML).interfaces[0]
        self.tx_info = Gio.DBusNodeInfo.new_for_xml(TRANSACTION_XML).interfaces[0]
        bus.register_object(ROOT, root_info, self.on_root_call, None, None)

    def on_root_call(self, bus, sender, path, interface, method, params, invocation):
        self.count += 1
        tx_path = f"/{self.count}_fake"
        bus.register_object(tx_path, self.tx_info, self.on_transaction_call, self.on_get_property, None)
        invocation.return_value(GLib.Variant("(o)", (tx_path,)))

    def on_get_property(self, bus, sender, path, interface, name):
        return GLib.Variant("u", 101)

    def on_transaction_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "SetHints":
            self.hints[path] = list(params.unpack()[0])
            invocation.return_value(None)
            return
        flags, files = params.unpack()
        self.record({"flags": flags, "files": files, "hints": self.hints.get(path, []),
                     "sha256": [digest(f) for f in files]})
        invocation.return_value(None)
        steps = [lambda p=p: self.percentage(path, p) for p in (0, 40, 100)]
        if self.outcome == "spoofed":
            self.intruder.emit_signal(None, path, TRANSACTION, "Finished", GLib.Variant("(uu)", (EXIT_SUCCESS, 1)))
            self.intruder.flush_sync(None)
        if self.outcome in ("not-authorized", "spoofed"):
            steps = [lambda: self.signal(path, "ErrorCode", "(us)", (ERROR_NOT_AUTHORIZED, "Not authorized")),
                     lambda: self.signal(path, "Finished", "(uu)", (EXIT_FAILED, 10))]
        elif self.outcome == "cancelled":
            steps = steps[:1] + [lambda: self.signal(path, "Finished", "(uu)", (EXIT_CANCELLED, 10))]
        else:
            steps.append(lambda: self.signal(path, "Finished", "(uu)", (EXIT_SUCCESS, 1200)))
        # Spread out a little, so that a window can show each step.
        for i, step in enumerate(steps):
            GLib.timeout_add(self.step_ms * (i + 1), lambda step=step: step() and False)

    def percentage(self, path, value):
        self.signal(path, "PropertiesChanged", "(sa{sv}as)",
                    (TRANSACTION, {"Percentage": GLib.Variant("u", value)}, []),
                    interface="org.freedesktop.DBus.Properties")

    def signal(self, path, name, signature, values, interface=TRANSACTION):
        self.bus.emit_signal(None, path, interface, name, GLib.Variant(signature, values))
        self.bus.flush_sync(None)

    def record(self, entry):
        with open(os.path.join(self.dir, "calls.json"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return None


def main():
    directory = os.path.abspath(sys.argv[1])
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    outcome = options.get("--outcome", "success")
    step_ms = int(options.get("--step-ms", "300"))
    socket = os.path.join(directory, "system_bus_socket")
    config = os.path.join(directory, "bus.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    # The bus goes with this process even when it is killed.
    libc = ctypes.CDLL(None, use_errno=True)
    daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--nopidfile"],
                              preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL))

    loop = GLib.MainLoop()

    def stop(*_):
        loop.quit()
        return False

    address = f"unix:path={socket}"
    deadline = time.monotonic() + 10
    while not os.path.exists(socket):
        if time.monotonic() > deadline or daemon.poll() is not None:
            daemon.kill()
            sys.exit("dbus-daemon did not start")
        time.sleep(0.02)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    intruder = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    FakePackageKit(directory, outcome, step_ms, bus, intruder)

    def acquired(*_):
        with open(os.path.join(directory, "address.tmp"), "w", encoding="utf-8") as f:
            f.write(address)
        os.rename(os.path.join(directory, "address.tmp"), os.path.join(directory, "address"))

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lambda *_: stop())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    try:
        loop.run()
    finally:
        daemon.terminate()
        try:
            daemon.wait(5)
        except subprocess.TimeoutExpired:
            daemon.kill()


if __name__ == "__main__":
    main()
