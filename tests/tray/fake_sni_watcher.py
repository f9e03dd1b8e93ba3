#!/usr/bin/python3
"""A minimal StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on
the session bus, accepts item registrations, claims that a host is present, and
forgets items whose owner leaves the bus.

Usage: fake_sni_watcher.py [--no-host]
With --no-host it says that no host is registered (a watcher whose panel is gone).
Prints "ready" on stdout once the name is owned; runs until killed.
Needs /usr/bin/python3 (GObject introspection).
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""

items = {}  # "bus-name/path" -> bus name


def emit(conn, signal, params):
    conn.emit_signal(None, PATH, NAME, signal, params)


def properties_changed(conn):
    changed = {"RegisteredStatusNotifierItems": GLib.Variant("as", list(items))}
    conn.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                     GLib.Variant("(sa{sv}as)", (NAME, changed, [])))


def on_owner_changed(conn, _sender, _path, _iface, _signal, params):
    name, _old, new = params.unpack()
    if new:
        return
    for item in [i for i, owner in items.items() if owner == name]:
        del items[item]
        emit(conn, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (item,)))
        properties_changed(conn)


def on_call(conn, sender, _path, _iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        item = sender + service if service.startswith("/") else service
        if item not in items:
            items[item] = sender
            emit(conn, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item,)))
            properties_changed(conn)
    invocation.return_value(None)


def on_get(_conn, _sender, _path, _iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", "--no-host" not in sys.argv)
    return GLib.Variant("i", 0)


def main():
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(conn, _name):
        conn.register_object(PATH, node.interfaces[0], on_call, on_get, None)
        conn.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                              "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, on_owner_changed)

    def on_acquired(_conn, _name):
        print("ready", flush=True)

    def on_lost(_conn, _name):
        print("fake_sni_watcher: cannot own " + NAME, file=sys.stderr)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_acquired, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
