#!/usr/bin/python3
"""The phone in a Wayland session: Debian's weston with Xwayland, a private
XDG_RUNTIME_DIR, and the phone given both WAYLAND_DISPLAY and DISPLAY (Xwayland's),
as a desktop session starts it. Against the SIP bench, in a private D-Bus session
with the fake tray watcher and notification server:

- headless backend: the window opens at the scale Xft.dpi gives (144: 1.5);
- the walk-through, with weston nested in a private Xvfb (x11 backend: its
  window there is the session's screen, Xvfb's pointer and keyboard its seat):
  the window opens at scale 1.5, takes mouse clicks and typed text that weston
  delivers to Xwayland, the mini call window shows for an incoming call and the
  notification is recorded, the tray item is on the watcher and quits the phone.

Weston 10's headless backend has no seat (input devices come only from weston's
own test module, which Debian does not ship), and Xwayland 22.1 aborts when
XTEST moves a pointer it does not have, so input needs a backend with a seat.

Run inside tests/bench/with-bench.sh with the peer 101:
    wayland_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
Screenshots go to ARTEFACT_DIR.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TRAY = os.path.join(HERE, "..", "tray")
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_ready, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

PHONE = "100"
MENU_PATH = "/org/ayatana/NotificationItem/norvo_telecom/Menu"
INCOMING = "APPEL ENTRANT SÉCURISÉ — LIGNE 1 (TLS + SRTP)"
# The session's screen; the window at scale 1.5 (1560 × 990) fits in it.
SCREEN = (1800, 1120)
# No panel, so no launcher a stray click could start; no screen lock.
WESTON_INI = "[core]\nidle-time=0\n\n[shell]\npanel-position=none\nlocking=false\n"


class WaylandSession:
    """Weston with Xwayland on BACKEND ("headless" or "x11", the latter nested in
    a private Xvfb), in a private XDG_RUNTIME_DIR. Sets this process's DISPLAY
    (Xwayland), WAYLAND_DISPLAY and XDG_RUNTIME_DIR for what runs next; `host`
    is the Xvfb display that feeds weston's seat (x11 backend)."""

    def __init__(self, procs, work, backend):
        self.host = None
        runtime = tempfile.mkdtemp(prefix="xdg-runtime-", dir=work)
        os.chmod(runtime, 0o700)
        ini = os.path.join(work, "weston.ini")
        with open(ini, "w") as f:
            f.write(WESTON_INI)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env.pop("WAYLAND_DISPLAY", None)
        if backend == "x11":
            read_fd, write_fd = os.pipe()
            # Larger than weston's window, so the pointer can leave it (see find_offset).
            procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0] + 100}x{SCREEN[1] + 100}x24",
                         "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                        stderr=procs.log(os.path.join(work, "xvfb.log")))
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                number = pipe.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            self.host = ":" + number
            env["DISPLAY"] = self.host
        else:
            env.pop("DISPLAY", None)
        log = os.path.join(work, f"weston-{backend}.log")
        socket = f"norvo-wayland-{backend}"
        self.weston = procs.start(["weston", f"--config={ini}", f"--backend={backend}-backend.so", "--xwayland",
                                   f"--socket={socket}", f"--width={SCREEN[0]}", f"--height={SCREEN[1]}",
                                   "--use-pixman", f"--log={log}"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def xwayland_display():
            if self.weston.poll() is not None:
                raise RuntimeError(f"weston ended (see {log})")
            try:
                with open(log) as f:
                    found = re.search(r"xserver listening on display (:\d+)", f.read())
            except FileNotFoundError:
                return None
            return found and found.group(1)

        display = wait_until("weston's Xwayland display", xwayland_display, 20)
        os.environ.update(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY=socket, DISPLAY=display)
        # Xwayland starts on the first X client; its window manager (weston's)
        # is there once it names itself on the root window.
        wait_until("weston's X window manager",
                   lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False), 20)
        # Where Xwayland's pointer rests until weston's enters one of its windows.
        found = re.search(r"x:(-?\d+) y:(-?\d+)", run("xdotool", "getmouselocation"))
        self.resting = (int(found.group(1)), int(found.group(2)))
        self.offset = (0, 0)

    def host_xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=self.host), check=True, timeout=30)

    def find_offset(self):
        """Where Xwayland's root lies on the host screen. Weston places an X
        window where its shell decides, not where Xwayland's root says, so the
        pointer is put near the screen's centre (inside a window that large;
        not on it, where Xvfb's pointer starts and a move would be none) and
        Xwayland asked where it landed."""
        centre = (SCREEN[0] // 2 + 13, SCREEN[1] // 2 + 7)
        # Weston's x11 backend moves its pointer by the differences between
        # motions, from where the host's pointer entered its window: the pointer
        # leaves the window and comes back, so weston's and the host's agree.
        self.host_xdotool("mousemove", str(SCREEN[0] + 50), str(SCREEN[1] + 50))
        self.host_xdotool("mousemove", str(centre[0]), str(centre[1]))

        def landed():
            found = re.search(r"x:(-?\d+) y:(-?\d+)", run("xdotool", "getmouselocation"))
            here = (int(found.group(1)), int(found.group(2)))
            return here if here != self.resting else None

        x, y = wait_until("the pointer on Xwayland", landed, 10)
        self.offset = (centre[0] - x, centre[1] - y)

    def click(self, x, y):
        """A click at Xwayland's root coordinates, through the host's pointer."""
        self.host_xdotool("mousemove", str(x + self.offset[0]), str(y + self.offset[1]), "click", "1")

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], env=dict(os.environ, DISPLAY=self.host),
                       check=True, timeout=30)


def set_dpi(dpi):
    run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", f"Xft.dpi:\t{dpi}\n")


def window_box(window):
    """(x, y, width, height) of WINDOW on Xwayland's root."""
    out = run("xwininfo", "-id", window)
    fields = dict(re.findall(r"^\s*([A-Z][\w -]*?):\s*(-?\d+)\s*$", out, re.M))
    return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
            int(fields["Height"]))


class WaylandTest(WindowDriver, unittest.TestCase):
    def setUp(self):
        self.procs = Processes()
        self.work = tempfile.mkdtemp(prefix="wayland-", dir=os.environ["NORVO_BENCH_RUN"])
        self.saved_env = dict(os.environ)

    def tearDown(self):
        self.procs.stop_all()
        os.environ.clear()
        os.environ.update(self.saved_env)

    def start_services(self):
        """The fake tray watcher and notification server; returns the notifications' file."""
        notifications = os.path.join(self.work, "notifications.jsonl")
        start_ready(self.procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_sni_watcher.py")],
                    os.path.join(self.work, "watcher.log"))
        start_ready(self.procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_notifyd.py"), notifications],
                    os.path.join(self.work, "notifyd.log"))
        return notifications

    def start_program(self, args=()):
        appdata = os.path.join(self.work, "appdata")
        os.makedirs(appdata, exist_ok=True)
        self.launch(self.work, args, dict(APPDATA=appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"]))
        self.window = wait_until("the main window on Xwayland", self.main_window, 60)

    def test_headless_session_opens_the_window_at_its_scale(self):
        WaylandSession(self.procs, self.work, "headless")
        set_dpi(144)
        self.start_program()
        try:
            self.assertEqual(window_box(self.window)[2:], (1560, 990))
            x0, y0, x1, y1 = self.item("##provision_link", 30)
            self.assertEqual((x1 - x0, y1 - y0), (840, 51))  # 560 × 34 points at 1.5
            self.shot("headless-provisioning.png")
        except BaseException:
            self.dump_on_failure()
            raise

    def test_window_input_mini_window_tray_and_notification(self):
        session = WaylandSession(self.procs, self.work, "x11")
        set_dpi(144)
        notifications = self.start_services()
        server = ProvisioningServer()
        self.procs.procs.append(server.proc)
        server.serve("/p/100", provisioning_xml(PHONE))
        base = f"https://127.0.0.1:{server.port}"
        os.environ.update(NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base)
        caller = Peer.for_user("101")
        self.addCleanup(caller.close)
        self.start_program(["--provision", server.link("/p/100")])
        try:
            self.walk_through(session, caller, notifications)
        except BaseException:
            self.dump_on_failure()
            raise

    def walk_through(self, session, caller, notifications):
        # At the scale Xft.dpi gives, through Xwayland.
        left, top, width, height = window_box(self.window)
        self.assertEqual((width, height), (1560, 990))
        self.item("Appeler (Ligne 1)", 30)
        subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", PHONE, "20"], check=True,
                       stdout=subprocess.DEVNULL)
        self.shot("1-dialer-scale-1.5.png")
        session.find_offset()

        def click(label):
            x0, y0, x1, y1 = self.item(label)
            session.click(left + int((x0 + x1) / 2), top + int((y0 + y1) / 2))

        # The mouse, through weston's seat: another screen and back.
        click(self.labelled("Paramètres & Sonneries"))
        self.gone("Appeler (Ligne 1)")
        click(self.labelled("Clavier & Appel"))
        self.item("Appeler (Ligne 1)")
        # The keyboard: a number typed into the dial field, cleaned under it.
        click("##dial_input")
        session.type("514 555-0199")
        self.item("Numéro nettoyé : 5145550199")
        self.shot("2-typed.png")

        # An incoming call: the call workspace, the mini window (GTK on
        # Xwayland, found by its title) and the notification.
        caller.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
        self.item(INCOMING)
        mini = wait_until("the mini call window", self.mini_windows)
        self.assertEqual(len(mini), 1)
        mini_box = window_box(mini[0])
        print(f"\nmini window on Xwayland at {mini_box}", file=sys.stderr)

        def notified():
            try:
                with open(notifications, encoding="utf-8") as f:
                    return [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return None

        note = wait_until("the incoming-call notification", notified)[-1]
        self.assertEqual(note["summary"], "📞 Norvo Télécom — Appel entrant")
        self.assertIn("101", note["body"])
        self.shot("3-incoming.png")
        run("/usr/bin/import", "-silent", "-window", mini[0], os.path.join(self.artefacts, "3-mini-window.png"))
        caller.hangup_all()
        caller.drain()
        wait_until("the mini call window to go once the caller hung up", lambda: not self.mini_windows())
        self.item("Appeler (Ligne 1)")

        # The tray: the item on the test's watcher, its menu over D-Bus.
        owner = wait_until("the tray item on the watcher", self.registered_tray_item)
        menu = self.tray_menu(owner)
        self.assertIn("Ouvrir Norvo Télécom", menu)
        quit_label = "Quitter définitivement (déconnecter le poste)"
        self.assertIn(quit_label, menu)
        run("gdbus", "call", "--session", "--dest", owner, "--object-path", MENU_PATH,
            "--method", "com.canonical.dbusmenu.Event", str(menu[quit_label]), "clicked", "<int32 0>", "0")
        self.assertEqual(self.program.wait(15), 0, self.log())

    def registered_tray_item(self):
        out = run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                  "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", check=False)
        names = re.findall(r"'(:[0-9.]+)", out)
        return names[0] if names else None

    def tray_menu(self, owner):
        """Label → id of the tray menu's items (com.canonical.dbusmenu)."""
        out = run("gdbus", "call", "--session", "--dest", owner, "--object-path", MENU_PATH,
                  "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", '["label"]')
        return {label.replace("_", ""): int(item) for item, label in
                re.findall(r"\((\d+), \{'label': <'([^']*)'>\}", out)}


if __name__ == "__main__":
    window_driver.main(__file__)
