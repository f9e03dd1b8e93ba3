#!/usr/bin/python3
"""A fake desktop notification server for tests: owns org.freedesktop.Notifications
on the session bus and appends one JSON line per notification to OUT.jsonl:
{"id", "app", "replaces_id", "icon", "summary", "body", "actions", "urgency", "timeout"}.

Usage: fake_notifyd.py OUT.jsonl
Prints "ready" on stdout once the name is owned; runs until killed.
Needs /usr/bin/python3 (GObject introspection).
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_path = sys.argv[1]
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    last_id = [0]

    def on_call(conn, _sender, _path, _iface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            last_id[0] += 1
            urgency = hints.get("urgency")
            record = {"id": last_id[0], "app": app, "replaces_id": replaces, "icon": icon, "summary": summary,
                      "body": body, "actions": actions, "urgency": urgency, "timeout": timeout}
            with open(out_path, "a", encoding="utf-8") as out:
                out.write(json.dumps(record, ensure_ascii=False) + "\n")
            invocation.return_value(GLib.Variant("(u)", (last_id[0],)))
        elif method == "CloseNotification":
            (nid,) = params.unpack()
            conn.emit_signal(None, PATH, NAME, "NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
            invocation.return_value(None)
        elif method == "GetCapabilities":
            # Like the common servers, it reads markup in bodies: senders must escape.
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("fake_notifyd", "tests", "1.0", "1.2")))

    def on_bus(conn, _name):
        conn.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_acquired(_conn, _name):
        print("ready", flush=True)

    def on_lost(_conn, _name):
        print("fake_notifyd: cannot own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_acquired, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
