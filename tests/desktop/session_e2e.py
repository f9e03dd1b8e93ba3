#!/usr/bin/python3
"""The phone as one program of a desktop session, on a headless desktop (Xvfb,
openbox, a private D-Bus session with the fake notification server, the fake
tray watcher only when the test starts it) against the SIP bench:

  1. a login start ("--hidden") with no tray host: the window is minimised, not
     lost, carries the launcher's window class, and its line registers; the
     device listing still runs on its own;
  2. a second start with a "norvo-telecom:" link hands it over and exits 0: the
     first window comes up with the replacement prompt, one phone process is
     left, and the registrar saw no new registration;
  3. closing the window with no tray host minimises it; a third start
     ("--tab settings") brings it back on that screen;
  4. with the tray watcher present, closing hides the window; when the watcher
     leaves, the hidden window comes back minimised, and when it returns the
     window goes back to the tray;
  5. a watcher with no host registered shows no icon: closing minimises.

Run inside tests/bench/with-bench.sh:
    session_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import os
import re
import subprocess
import sys
import time
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
from window_driver import Processes, Shot, read_map, run, start_desktop, start_ready, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

TRAY = os.path.join(HERE, "..", "tray")
RUN = os.environ["NORVO_BENCH_RUN"]
TITLE = "Norvo Télécom — Rareravor Adi"
PHONE = "100"
PROMPT = "Remplacer mes lignes"
KEEP = "Garder mes lignes"
AUTOSTART = "Démarrer Norvo Télécom à l'ouverture de session"

PROGRAM = None
ARTEFACTS = None


def wm_state(window):
    """"Normal", "Iconic", or None when the window manager has withdrawn it."""
    out = run("xprop", "-id", window, "WM_STATE", check=False)
    found = re.search(r"window state: (\w+)", out)
    return found.group(1) if found else None


def map_state(window):
    out = run("xwininfo", "-id", window)
    return re.search(r"Map State:\s*(\w+)", out).group(1)


def contacts_of(user):
    out = subprocess.run(["kamcmd", "-s", f"unix:{RUN}/kamailio_ctl", "ul.lookup", "location", f"s:{user}"],
                         capture_output=True, text=True, timeout=30).stdout
    return out.count("Address:")


def registers_seen():
    with open(os.path.join(RUN, "kamailio.log"), errors="replace") as f:
        return f.read().count("REQ REGISTER")


def phone_processes():
    """PIDs of running processes of the program (zombies left out)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != PROGRAM:
                continue
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
        except OSError:
            continue
        found.append(int(pid))
    return found


class SessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="session-", dir=RUN)
        try:
            start_desktop(cls.procs, cls.work, watcher=False)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
            cls.server.serve("/p/101", provisioning_xml("101"))
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()

    # -- helpers ----------------------------------------------------------------

    def env(self):
        base = f"https://127.0.0.1:{self.server.port}"
        return dict(os.environ, APPDATA=os.path.join(self.work, "appdata"),
                    XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                    NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"], NORVO_PBX_BASE_URL=base,
                    NORVO_PORTAL_BASE_URL=base, NO_AT_BRIDGE="1", NORVO_UI_MAP=self.map_path)

    def start_phone(self, *args):
        self.log_path = os.path.join(self.work, "program.log")
        return self.procs.start([PROGRAM, *args], env=self.env(), stdout=self.procs.log(self.log_path),
                                stderr=subprocess.STDOUT)

    def later_start(self, *args):
        """Starts the program again; it must hand over and leave with status 0."""
        result = subprocess.run([PROGRAM, *args], env=self.env(), capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def find_window(self):
        out = run("xdotool", "search", "--pid", str(self.program.pid), "--name", "^Norvo Télécom — ", check=False)
        for window in out.split():
            if run("xdotool", "getwindowname", window, check=False).strip() == TITLE:
                return window
        return None

    def ui(self):
        return read_map(self.map_path)

    def item(self, label, seconds=30.0):
        return wait_until(f"'{label}' in the window", lambda: self.ui().get(label), seconds)

    def click(self, label):
        x0, y0, x1, y1 = self.item(label)
        run("xdotool", "mousemove", "--window", self.window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2)),
            "click", "1")

    def click_until_gone(self, label, gone, seconds=30.0):
        """Clicks LABEL until GONE leaves the window. A window just raised may
        take its first click to gain focus on a busy machine, so a click that
        did nothing is made again (once the frame had time to show its effect)."""
        deadline = time.monotonic() + seconds
        while gone in self.ui():
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {seconds:.0f} s clicking '{label}' until '{gone}' left")
            if label in self.ui():
                self.click(label)
            try:
                wait_until(f"'{gone}' to leave", lambda: gone not in self.ui(), seconds=3)
            except AssertionError:
                pass

    def close_window(self):
        """Alt+F4 makes openbox send WM_DELETE_WINDOW to the active window."""
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "key", "--clearmodifiers", "alt+F4")

    def shot(self, name):
        Shot(self.window, os.path.join(ARTEFACTS, name))

    def tray_item_registered(self):
        out = run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                  "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", check=False)
        return ":" in out

    # -- the walk-through ---------------------------------------------------------

    def test_one_phone_per_session_and_no_lost_window(self):
        self.map_path = os.path.join(self.work, "ui-map.tsv")
        self.program = self.start_phone("--hidden", "--provision", self.server.link("/p/100"))
        try:
            self.step_1_login_start_is_minimised_without_a_tray()
            self.step_2_second_start_hands_its_link_over()
            self.step_3_close_minimises_and_a_third_start_raises()
            self.step_4_tray_host_coming_and_going()
            self.step_5_a_watcher_without_a_host_shows_no_icon()
        except BaseException:
            print(f"--- program log ---\n{self.log()}", file=sys.stderr)
            raise

    def step_1_login_start_is_minimised_without_a_tray(self):
        self.window = wait_until("the main window", self.find_window, seconds=30)
        wait_until("the window minimised (no tray host)", lambda: wm_state(self.window) == "Iconic", seconds=30)
        wm_class = run("xprop", "-id", self.window, "WM_CLASS")
        self.assertIn('"norvo-telecom", "norvo-telecom"', wm_class)
        subprocess.run([os.path.join(os.environ["NORVO_BENCH_DIR"], "bench.sh"), "wait-registered", PHONE, "30"],
                       check=True, stdout=subprocess.DEVNULL)
        self.assertEqual(phone_processes(), [self.program.pid])
        # Headless modes are no second phone: the device list is printed, not handed over.
        listed = subprocess.run([PROGRAM, "--list-audio"], env=self.env(), capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn("[audio] sortie : ", listed.stdout)

    def step_2_second_start_hands_its_link_over(self):
        registers = registers_seen()
        link = "norvo-telecom://provision?url=" + urllib.parse.quote(self.server.link("/p/101"), safe="")
        self.later_start(link)
        wait_until("the window shown and raised", lambda: map_state(self.window) == "IsViewable", seconds=30)
        self.item(PROMPT)
        wait_until("the window drawn", lambda: Shot(self.window).pixel(5, 5) != (0, 0, 0))
        self.shot("1-prompt-from-second-start.png")
        self.assertEqual(phone_processes(), [self.program.pid], "one phone process is left")
        self.assertEqual(contacts_of(PHONE), 1)
        self.assertEqual(contacts_of("101"), 0, "the link's line waits for the user")
        self.assertEqual(registers_seen(), registers, "no new registration at the registrar")
        self.click_until_gone(KEEP, PROMPT)

    def step_3_close_minimises_and_a_third_start_raises(self):
        self.close_window()
        wait_until("the window minimised on close (no tray host)", lambda: wm_state(self.window) == "Iconic")
        self.assertIsNone(self.program.poll())
        self.later_start("--tab", "settings")
        wait_until("the window back", lambda: map_state(self.window) == "IsViewable", seconds=30)
        self.item(AUTOSTART)
        self.shot("2-settings-from-third-start.png")

    def step_4_tray_host_coming_and_going(self):
        watcher = start_ready(self.procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_sni_watcher.py")],
                              os.path.join(self.work, "watcher.log"))
        wait_until("the tray item on the watcher", self.tray_item_registered, seconds=30)
        self.close_window()
        wait_until("the window hidden in the tray", lambda: map_state(self.window) == "IsUnMapped")
        self.assertNotEqual(wm_state(self.window), "Iconic", "hidden, not minimised, with a tray host")

        watcher.terminate()
        watcher.wait(10)
        wait_until("the hidden window back, minimised, once the tray host left",
                   lambda: wm_state(self.window) == "Iconic", seconds=30)
        self.assertIsNone(self.program.poll())
        self.assertEqual(phone_processes(), [self.program.pid])

        # The host back: the window the program minimised goes back to the tray.
        watcher = start_ready(self.procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_sni_watcher.py")],
                              os.path.join(self.work, "watcher2.log"))
        wait_until("the window hidden again once the tray host returned",
                   lambda: map_state(self.window) == "IsUnMapped" and wm_state(self.window) != "Iconic", seconds=30)
        watcher.terminate()
        watcher.wait(10)
        wait_until("the window minimised again", lambda: wm_state(self.window) == "Iconic", seconds=30)

    def step_5_a_watcher_without_a_host_shows_no_icon(self):
        watcher = start_ready(self.procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_sni_watcher.py"),
                                           "--no-host"], os.path.join(self.work, "watcher3.log"))
        wait_until("the tray item on the hostless watcher", self.tray_item_registered, seconds=30)
        self.later_start()
        wait_until("the window shown", lambda: map_state(self.window) == "IsViewable", seconds=30)
        self.close_window()
        wait_until("the window minimised on close (watcher without a host)",
                   lambda: wm_state(self.window) == "Iconic")
        self.assertIsNone(self.program.poll())
        watcher.terminate()
        watcher.wait(10)


if __name__ == "__main__":
    PROGRAM = os.path.realpath(sys.argv.pop(1))
    ARTEFACTS = os.path.abspath(sys.argv.pop(1))
    os.makedirs(ARTEFACTS, exist_ok=True)
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ or os.environ.get("NORVO_DESKTOP_SESSION") != "1":
        # A private session bus that ends with the test (and no accessibility bus).
        os.environ.update(NORVO_DESKTOP_SESSION="1", NO_AT_BRIDGE="1")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       PROGRAM, ARTEFACTS, *sys.argv[1:]])
    unittest.main(verbosity=2)
