#!/usr/bin/python3
"""The phone as the desktop's freedesktop interfaces reach it, on a headless
desktop (Xvfb, openbox, a private D-Bus session) against the SIP bench with
the auto-answering peer 101, in one run of the program:

  1. org.freedesktop.Application.Activate with a startup id brings the
     minimised window back as the active window, carrying that id; an action
     opens a screen; a later start launched with DESKTOP_STARTUP_ID does the
     same through the hand-over;
  2. Open with a tel: address raises the window and places the call as
     "--dial" does; while it is in progress the media player
     org.mpris.MediaPlayer2.norvo_telecom is on the bus, "Playing", and
     PlayPause hangs up; the name leaves with the call;
  3. an incoming call: the player shows "Paused", a first PlayPause answers,
     a second hangs up.

Run inside tests/bench/with-bench.sh:
    freedesktop_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
PHONE = "100"
APP_NAME = "ca.norvotelecom.Phone"
APP_PATH = "/ca/norvotelecom/Phone"
PLAYER_NAME = "org.mpris.MediaPlayer2.norvo_telecom"
PLAYER_PATH = "/org/mpris/MediaPlayer2"
ANSWERED = "APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)"


def gdbus(dest, path, method, *args):
    return run("gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, *args)


def name_owned(name):
    return "true" in gdbus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                           name)


def player_property(name, interface="org.mpris.MediaPlayer2.Player"):
    return gdbus(PLAYER_NAME, PLAYER_PATH, "org.freedesktop.DBus.Properties.Get", interface, name)


def x_server_time():
    """Now on the X server's clock (milliseconds of the monotonic clock, as
    Xvfb keeps it), as a launcher's startup id would carry it."""
    return int(time.monotonic() * 1000) & 0xFFFFFFFF


def wm_state(window):
    found = re.search(r"window state: (\w+)", run("xprop", "-id", window, "WM_STATE", check=False))
    return found.group(1) if found else None


def active_window():
    found = re.search(r"window id # (0x[0-9a-f]+)", run("xprop", "-root", "_NET_ACTIVE_WINDOW", check=False))
    return int(found.group(1), 16) if found else None


class FreedesktopTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="freedesktop-", dir=os.environ["NORVO_BENCH_RUN"])
        cls.peer = None
        try:
            start_desktop(cls.procs, cls.work, watcher=False)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
            cls.peer = Peer.for_user("101")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.peer:
            cls.peer.close()
        cls.procs.stop_all()

    def env(self):
        base = f"https://127.0.0.1:{self.server.port}"
        return dict(APPDATA=os.path.join(self.work, "appdata"), NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                    NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base)

    def minimise(self):
        run("xdotool", "windowminimize", "--sync", self.window)
        wait_until("the window minimised", lambda: wm_state(self.window) == "Iconic")
        self.assertNotEqual(active_window(), int(self.window))

    def raised_with(self, startup_id):
        """The window back, active, and carrying STARTUP_ID."""
        wait_until("the window shown and active", lambda: wm_state(self.window) == "Normal"
                   and active_window() == int(self.window), seconds=15)
        self.assertIn(f'"{startup_id}"', run("xprop", "-id", self.window, "_NET_STARTUP_ID"))

    def player_gone(self):
        wait_until("the media player's name gone", lambda: not name_owned(PLAYER_NAME), seconds=15)

    # -- the walk-through ---------------------------------------------------------

    def test_activation_and_media_keys(self):
        self.launch(self.work, ["--provision", self.server.link("/p/100")], self.env())
        try:
            self.window = wait_until("the main window", self.main_window, seconds=30)
            self.item("Appeler (Ligne 1)", seconds=30)
            subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", PHONE, "20"], check=True,
                           stdout=subprocess.DEVNULL)
            self.step_1_activate_raises_with_the_startup_id()
            self.step_2_open_a_tel_address_and_hang_up_with_play_pause()
            self.step_3_play_pause_answers_then_hangs_up()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_1_activate_raises_with_the_startup_id(self):
        self.assertFalse(name_owned(PLAYER_NAME), "no media player without a call")
        self.minimise()
        startup_id = f"e2e-activate_TIME{x_server_time()}"
        gdbus(APP_NAME, APP_PATH, "org.freedesktop.Application.Activate",
              f"{{'desktop-startup-id': <'{startup_id}'>}}")
        self.raised_with(startup_id)
        self.item("Appeler (Ligne 1)")
        wait_until("the window drawn", lambda: self.shot().pixel(5, 5) != (0, 0, 0))
        self.shot("1-activated.png")

        gdbus(APP_NAME, APP_PATH, "org.freedesktop.Application.ActivateAction", "tab", "[<'contacts'>]", "{}")
        self.item("Supprimer##101")  # the seeded contacts' rows

        # A later start from a launcher: its own startup id comes over with it.
        self.minimise()
        startup_id = f"e2e-second-start_TIME{x_server_time()}"
        later = subprocess.run([self.program_path, "--tab", "dialer"], env=dict(
            os.environ, NO_AT_BRIDGE="1", DESKTOP_STARTUP_ID=startup_id, **self.env()),
            capture_output=True, text=True, timeout=60)
        self.assertEqual(later.returncode, 0, later.stdout + later.stderr)
        self.raised_with(startup_id)
        self.item("Appeler (Ligne 1)")

    def step_2_open_a_tel_address_and_hang_up_with_play_pause(self):
        self.minimise()
        self.peer.drain()
        gdbus(APP_NAME, APP_PATH, "org.freedesktop.Application.Open", "['tel:1-0-1']",
              f"{{'desktop-startup-id': <'e2e-open_TIME{x_server_time()}'>}}")
        wait_until("the window raised for the address", lambda: wm_state(self.window) == "Normal", seconds=15)
        self.peer.wait("CALL_ESTABLISHED", timeout=15)
        self.item(ANSWERED)
        wait_until("the media player on the bus", lambda: name_owned(PLAYER_NAME), seconds=10)
        self.assertIn("'Norvo Télécom'", player_property("Identity", "org.mpris.MediaPlayer2"))
        wait_until("the player playing", lambda: "'Playing'" in player_property("PlaybackStatus"))
        self.assertIn("101", player_property("Metadata"))
        self.shot("2-call-from-tel-address.png")

        gdbus(PLAYER_NAME, PLAYER_PATH, "org.mpris.MediaPlayer2.Player.PlayPause")
        self.peer.wait("CALL_CLOSED", timeout=15)
        self.player_gone()
        # Back on the dial pad, with the number as the address wrote it.
        self.item("Numéro nettoyé : 101")

    def step_3_play_pause_answers_then_hangs_up(self):
        self.peer.drain()
        self.peer.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
        self.item("Répondre")
        wait_until("the media player on the bus", lambda: name_owned(PLAYER_NAME), seconds=10)
        wait_until("the player paused (ringing)", lambda: "'Paused'" in player_property("PlaybackStatus"))
        self.assertIn("true", player_property("CanPlay"))

        gdbus(PLAYER_NAME, PLAYER_PATH, "org.mpris.MediaPlayer2.Player.PlayPause")
        self.peer.wait("CALL_ESTABLISHED", timeout=15)
        self.item(ANSWERED)
        wait_until("the player playing", lambda: "'Playing'" in player_property("PlaybackStatus"))
        self.shot("3-answered-with-play-pause.png")

        gdbus(PLAYER_NAME, PLAYER_PATH, "org.mpris.MediaPlayer2.Player.PlayPause")
        self.peer.wait("CALL_CLOSED", timeout=15)
        self.player_gone()
        self.item("Appeler (Ligne 1)")


if __name__ == "__main__":
    window_driver.main(__file__)
