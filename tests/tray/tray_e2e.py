#!/usr/bin/python3
"""The tray module on a headless desktop.

Usage: tray_e2e.py PROBE ARTEFACT_DIR

Starts Xvfb and openbox, then re-runs itself inside `dbus-run-session` with a fake
StatusNotifierWatcher and a fake notification server, and drives tray_probe: the
menu over D-Bus (dbusmenu), the notification, the call window's placement, look
and clicks, and both ways of ending. Screenshots of the call window go to
ARTEFACT_DIR. Prints "ok"/"FAIL" per check and "N passed, N failed".
"""
import json
import os
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
MENU_PATH = "/org/ayatana/NotificationItem/norvo_telecom/Menu"
TITLE = "Norvo Télécom — Ligne active en arrière-plan"
OPEN_LABEL = "Ouvrir Norvo Télécom"
QUIT_LABEL = "Quitter définitivement (déconnecter le poste)"
SUMMARY = "📞 Norvo Télécom — Appel entrant"
WAIT = 15.0

started = []  # every process this script started, killed by PID at the end


def start(args, **kw):
    proc = subprocess.Popen(args, **kw)
    started.append(proc)
    return proc


def stop_all():
    """Ends every started process by PID: politely (Xvfb then removes its socket and lock), then for good."""
    for proc in reversed(started):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def on_signal(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


def poll(fn, timeout=WAIT, interval=0.05):
    """Calls fn until it returns something truthy; returns it, or None at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def read_line(stream, timeout=WAIT):
    ready, _, _ = select.select([stream], [], [], timeout)
    return stream.readline().strip() if ready else ""


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=30, **kw)


# ---- outer stage: X server and window manager ------------------------------------

def outer(probe, artefacts):
    read_fd, write_fd = os.pipe()
    xvfb = start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                  "-noreset"],
                 pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as displays:
        number = read_line(displays, 30)
    if not number:
        print("FAIL - Xvfb did not start")
        return 1
    env = dict(os.environ, DISPLAY=":" + number, NO_AT_BRIDGE="1")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if not poll(lambda: run(["xprop", "-root", "-len", "0", "WM_NAME"], env=env).returncode == 0):
        print("FAIL - X server :%s not reachable (Xvfb exit %r)" % (number, xvfb.poll()))
        return 1
    wm_log = tempfile.TemporaryFile(mode="w+")
    wm = start(["openbox", "--sm-disable"], env=env, stdout=wm_log, stderr=subprocess.STDOUT)
    if not poll(lambda: "_NET_WORKAREA(CARDINAL)" in run(["xprop", "-root", "_NET_WORKAREA"], env=env).stdout,
                timeout=30):
        ended = wm.poll()
        wm.kill()
        wm.wait()
        wm_log.seek(0)
        print("FAIL - openbox did not publish a work area (exit %r): %s" % (ended, wm_log.read().strip()))
        return 1
    inner = start(["dbus-run-session", "--", "/usr/bin/python3", os.path.abspath(__file__), "--inner", probe,
                   artefacts], env=env)
    return inner.wait()


# ---- inner stage: D-Bus session, fakes and the probe -----------------------------

class Probe:
    """tray_probe with its output lines collected by a reader thread."""

    def __init__(self, path, env):
        self.proc = start([path], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.strip())
                self.cond.notify_all()

    def mark(self):
        with self.cond:
            return len(self.lines)

    def expect(self, since, wanted, timeout=WAIT):
        """Waits until the lines after `since` are exactly `wanted`."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while self.lines[since:] != wanted:
                if len(self.lines) - since > len(wanted) or time.monotonic() > deadline:
                    return "got %r, wanted %r" % (self.lines[since:], wanted)
                self.cond.wait(0.1)
        return None

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()


class Bus:
    def __init__(self):
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, name, path, iface, method, args, signature=None):
        reply = self.conn.call_sync(name, path, iface, method, args,
                                    self.GLib.VariantType(signature) if signature else None,
                                    self.Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack() if reply else None

    def prop(self, name, path, iface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         self.GLib.Variant("(ss)", (iface, prop)), "(v)")[0]

    def items(self):
        try:
            return self.prop(WATCHER_NAME, "/StatusNotifierWatcher", WATCHER_NAME, "RegisteredStatusNotifierItems")
        except Exception:
            return []

    def menu_layout(self, owner):
        _rev, (_id, _props, children) = self.call(owner, MENU_PATH, MENU_IFACE, "GetLayout",
                                                  self.GLib.Variant("(iias)", (0, -1, ["label", "type"])))
        return [(child[0], child[1]) for child in children]

    def click(self, owner, item_id, may_end=False):
        try:
            self.call(owner, MENU_PATH, MENU_IFACE, "Event",
                      self.GLib.Variant("(isvu)", (item_id, "clicked", self.GLib.Variant("i", 0), 0)))
        except self.GLib.Error:
            if not may_end:  # the quit item may end the process before it answers
                raise


def xwin(env):
    """The call window's id, when it is mapped."""
    found = run(["xdotool", "search", "--onlyvisible", "--name", "^Norvo Call$"], env=env).stdout.split()
    return found[0] if found else None


def geometry(env, window):
    info = {}
    for line in run(["xwininfo", "-id", window], env=env).stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]), int(info["Width"]),
            int(info["Height"]))


def work_area(env):
    values = run(["xprop", "-root", "_NET_WORKAREA"], env=env).stdout.split("=")[1]
    return [int(v) for v in values.replace(",", " ").split()[:4]]


def screenshot(env, window, path):
    run(["/usr/bin/import", "-window", window, path], env=env)
    return os.path.exists(path)


def pixel(path, x, y):
    out = run(["/usr/bin/convert", path, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:"]).stdout
    return out.strip()


def looks(env, window, path, left, right):
    """Takes screenshots until both buttons show their colours (the window has painted)."""
    def painted():
        return screenshot(env, window, path) and pixel(path, 20, 60) == left and pixel(path, 290, 60) == right
    return poll(painted)


def inner(probe_path, artefacts):
    os.makedirs(artefacts, exist_ok=True)
    env = dict(os.environ)
    runtime = tempfile.mkdtemp(prefix="tray-e2e-")
    env["XDG_RUNTIME_DIR"] = runtime
    notes = os.path.join(runtime, "notifications.jsonl")
    bus = Bus()
    results = []

    def check(name, failure):
        results.append(failure is None)
        print(("ok - " if failure is None else "FAIL - ") + name + ("" if failure is None else ": " + failure),
              flush=True)
        return failure is None

    watcher = start(["/usr/bin/python3", os.path.join(HERE, "fake_sni_watcher.py")], env=env,
                    stdout=subprocess.PIPE, text=True)
    notifyd = start(["/usr/bin/python3", os.path.join(HERE, "fake_notifyd.py"), notes], env=env,
                    stdout=subprocess.PIPE, text=True)
    if read_line(watcher.stdout) != "ready" or read_line(notifyd.stdout) != "ready":
        check("fake services start", "not ready")
        return finish(results, runtime)

    probe = Probe(probe_path, env)
    # The icon registers with the watcher, with its title, status and private icon folder.
    item = poll(lambda: next((i for i in bus.items() if i.startswith(":")), None))
    owner, _, item_path = (item or "").partition("/")
    failure = None
    if not item:
        failure = "no item registered"
    else:
        title = bus.prop(owner, "/" + item_path, ITEM_IFACE, "Title")
        status = bus.prop(owner, "/" + item_path, ITEM_IFACE, "Status")
        icon = bus.prop(owner, "/" + item_path, ITEM_IFACE, "IconName")
        folder = bus.prop(owner, "/" + item_path, ITEM_IFACE, "IconThemePath")
        if (title, status, icon) != (TITLE, "Active", "norvo-telecom"):
            failure = "title/status/icon %r" % ((title, status, icon),)
        elif not folder.startswith(runtime) or stat.S_IMODE(os.stat(folder).st_mode) != 0o700 \
                or not os.path.isfile(os.path.join(folder, "norvo-telecom.png")):
            failure = "icon folder %r" % folder
    if not check("icon registered with title, status and private icon", failure):
        return finish(results, runtime)

    # The menu: open, a separator, quit.
    layout = poll(lambda: bus.menu_layout(owner) if len(bus.menu_layout(owner)) == 3 else None)
    labels = [(props.get("label"), props.get("type")) for _id, props in layout or []]
    ok = labels == [(OPEN_LABEL, None), (None, "separator"), (QUIT_LABEL, None)]
    if not check("menu items", None if ok else "layout %r" % labels):
        return finish(results, runtime)
    open_id, quit_id = layout[0][0], layout[2][0]

    since = probe.mark()
    bus.click(owner, open_id)
    check("'Ouvrir' shows the main window", probe.expect(since, ["show main"]))

    # An incoming call: notification and the call window in the corner of the work area.
    since = probe.mark()
    probe.send("notify 1|+33612345678|Jean Dupont|Ligne 1")
    probe.expect(since, ["notified"])
    note = poll(lambda: os.path.exists(notes) and open(notes, encoding="utf-8").read().splitlines())
    failure = "no notification"
    if note:
        got = json.loads(note[-1])
        wanted = {"app": "Norvo Télécom", "summary": SUMMARY,
                  "body": "Jean Dupont (+33612345678) vous appelle sur votre poste."}
        failure = None if all(got.get(k) == v for k, v in wanted.items()) else "got %r" % got
    check("incoming call notification", failure)

    window = poll(lambda: xwin(env))
    failure = "no mapped window named Norvo Call"
    if window:
        x, y, w, h = area = work_area(env)
        expected = (x + w - 326, y + h - 114, 310, 98)
        placed = poll(lambda: geometry(env, window) == expected)
        state = run(["xprop", "-id", window, "_NET_WM_STATE"], env=env).stdout
        failure = None if placed and "_NET_WM_STATE_ABOVE" in state else \
            "geometry %r, wanted %r in work area %r; state %s" % (geometry(env, window), expected, area, state)
    if not check("call window 310×98 at the work area's lower right, kept above", failure):
        return finish(results, runtime)

    green, red, blue = "srgb(22,163,74)", "srgb(220,38,38)", "srgb(0,174,229)"
    shot1 = os.path.join(artefacts, "mini_window_incoming.png")
    check("incoming call window painted (green answer, red decline)",
          None if looks(env, window, shot1, green, red) else "pixels %s %s" % (pixel(shot1, 20, 60),
                                                                               pixel(shot1, 290, 60)))

    # A caller whose name holds markup characters: escaped in the notification's
    # body (the server reads markup), drawn literally in the call window, whose
    # caller line grows by the width of " <b>" against the same name without it.
    def caller_right_edge(name, shot):
        since = probe.mark()
        probe.send("notify 1|555|%s|Ligne 1" % name)
        probe.expect(since, ["notified"])
        wanted = name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;") + \
            " (555) vous appelle sur votre poste."
        body = poll(lambda: next((json.loads(n)["body"] for n in reversed(open(notes, encoding="utf-8").read()
                                                                              .splitlines())
                                  if json.loads(n)["body"] == wanted), None))
        if body is None:
            return None, "notification body for %r not %r" % (name, wanted)

        def edge():
            if not screenshot(env, window, shot):
                return None
            raw = subprocess.run(["/usr/bin/convert", shot, "-crop", "282x23+14+29", "+repage", "-depth", "8",
                                  "rgb:-"], capture_output=True, timeout=30).stdout
            xs = [i // 3 % 282 for i in range(0, len(raw) - 2, 3) if min(raw[i:i + 3]) >= 235]
            return max(xs) if xs else None
        # Repainted once the caller line is the new one: the edge stops moving.
        seen = []

        def settled():
            seen.append(edge())
            return len(seen) >= 3 and seen[-1] is not None and seen[-1] == seen[-2] == seen[-3] and seen[-1]
        return poll(settled), None

    plain, failure = caller_right_edge("Dufour & Fils", os.path.join(artefacts, "mini_window_name_plain.png"))
    if failure is None:
        marked, failure = caller_right_edge("Dufour & Fils <b>",
                                            os.path.join(artefacts, "mini_window_name_markup.png"))
        if failure is None and not (plain and marked and marked >= plain + 15):
            failure = "caller line right edge %r with ' <b>', %r without" % (marked, plain)
    check("a name with markup characters: escaped notification, literal caller line", failure)

    def click_gives(x, y, lines):
        since = probe.mark()
        run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], env=env)
        return probe.expect(since, lines)

    for x, y, lines in [(80, 72, ["show main", "action 3"]), (220, 72, ["action 4"]), (100, 20, ["show main"])]:
        check("incoming: click at (%d,%d) gives %s" % (x, y, lines), click_gives(x, y, lines))

    # A call in progress: other buttons, timer in the header.
    since = probe.mark()
    probe.send("notify 2|0612345678|-|01:05")
    probe.expect(since, ["notified"])
    shot2 = os.path.join(artefacts, "mini_window_in_progress.png")
    check("call in progress window painted (red hang up, blue enlarge)",
          None if looks(env, window, shot2, red, blue) else "pixels %s %s" % (pixel(shot2, 20, 60),
                                                                             pixel(shot2, 290, 60)))
    for x, y, lines in [(80, 72, ["action 4"]), (220, 72, ["show main"])]:
        check("in progress: click at (%d,%d) gives %s" % (x, y, lines), click_gives(x, y, lines))

    probe.send("notify 0|-|-|-")
    check("kind 0 hides the call window", None if poll(lambda: not xwin(env)) else "still mapped")

    # Quitting from the menu: action 2, the probe ends with 0, the icon folder is gone.
    since = probe.mark()
    bus.click(owner, quit_id, may_end=True)
    failure = probe.expect(since, ["action 2"])
    if failure is None:
        code = poll(lambda: probe.proc.poll() is not None and (probe.proc.returncode,))
        failure = None if code == (0,) else "exit %r" % (code,)
    if failure is None and os.listdir(runtime) != ["notifications.jsonl"]:
        failure = "left behind %r" % os.listdir(runtime)
    if failure is None and not poll(lambda: not bus.items()):
        failure = "item still registered"
    check("'Quitter' gives action 2, then the process ends with 0", failure)

    # Without any session bus the icon cannot register and notifications fail,
    # but the call window still works; ending from another thread is clean.
    lonely = Probe(probe_path, dict(env, DBUS_SESSION_BUS_ADDRESS="disabled:"))
    lonely.send("notify 1|0612345678|-|Ligne 2")
    failure = None if poll(lambda: xwin(env)) else "no call window"
    if failure is None:
        since = lonely.mark()
        lonely.send("destroy")
        failure = lonely.expect(since, ["destroyed"])
        code = poll(lambda: lonely.proc.poll() is not None and (lonely.proc.returncode,))
        if failure is None and code != (0,):
            failure = "exit %r" % (code,)
        if failure is None and os.listdir(runtime) != ["notifications.jsonl"]:
            failure = "left behind %r" % os.listdir(runtime)
    check("no session bus: call window shown, destroy ends cleanly", failure)

    # At Xft.dpi 144 (scale 1.5) the window, its margins and its buttons grow
    # by half, and its real buttons still answer where they are drawn.
    run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", "Xft.dpi:\t144\n"], env=env)
    scaled = Probe(probe_path, dict(env, DBUS_SESSION_BUS_ADDRESS="disabled:"))
    since = scaled.mark()
    scaled.send("notify 1|0612345678|-|Ligne 2")
    scaled.expect(since, ["notified"])
    window = poll(lambda: xwin(env))
    failure = "no call window"
    if window:
        x, y, w, h = work_area(env)
        expected = (x + w - 489, y + h - 171, 465, 147)
        shot = os.path.join(artefacts, "mini_window_scale_1.5.png")
        if not poll(lambda: geometry(env, window) == expected):
            failure = "geometry %r, wanted %r" % (geometry(env, window), expected)
        elif not poll(lambda: screenshot(env, window, shot) and pixel(shot, 30, 90) == green
                      and pixel(shot, 435, 90) == red):
            failure = "pixels %s %s" % (pixel(shot, 30, 90), pixel(shot, 435, 90))
        else:
            since = scaled.mark()
            run(["xdotool", "mousemove", "--window", window, "330", "108", "click", "1"], env=env)
            failure = scaled.expect(since, ["action 4"])
    check("Xft.dpi 144: call window 465×147, buttons at one and a half times their place", failure)
    run(["xprop", "-root", "-remove", "RESOURCE_MANAGER"], env=env)
    return finish(results, runtime)


def finish(results, runtime):
    stop_all()
    shutil.rmtree(runtime, ignore_errors=True)
    passed = sum(results)
    print("%d passed, %d failed" % (passed, len(results) - passed), flush=True)
    return 0 if results and all(results) else 1


def main():
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        if len(sys.argv) == 4 and sys.argv[1] == "--inner":
            return inner(sys.argv[2], sys.argv[3])
        if len(sys.argv) != 3:
            print(__doc__, file=sys.stderr)
            return 2
        return outer(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    finally:
        stop_all()


if __name__ == "__main__":
    sys.exit(main())
