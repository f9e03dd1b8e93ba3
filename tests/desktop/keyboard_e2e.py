#!/usr/bin/python3
"""The window by keyboard alone, on a headless desktop against the SIP bench:

  1. each of the six screens opened with its shortcut (Ctrl+1 … Ctrl+6), a side
     panel button reached with Tab or Shift+Tab, and a screenshot per screen in
     which the 2-point accent ring stands just outside that button's edge;
  2. a whole call with keys only: Ctrl+L to the number field, the digits, Enter,
     the far end answers, Ctrl+Maj+M mutes, Ctrl+Maj+H hangs up and the far end
     gets the end of the call.

Run inside tests/bench/with-bench.sh with the auto-answering peer 101:
    keyboard_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
from window_driver import Processes, Shot, WindowDriver, main, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

PHONE = "100"
ACCENT = (0, 174, 229)
PANEL = (25, 33, 48)  # the side panel's background
NAVIGATION = ["Clavier & Appel", "Historique & Rec", "Contacts & BLF", "Boîte vocale (*97)",
              "SMS d'entreprise", "Paramètres & Sonneries"]
# A widget that only each screen draws, to know it is shown.
SHOT_NAMES = ["dialer", "history", "contacts", "voicemail", "sms", "settings"]
SCREEN_MARKS = ["##dial_input", "Tous", "##contact_search", "Boîte vocale générale (*98)", "##sms_new",
                "Activer la sonnerie lors des appels entrants"]


class KeyboardTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="keyboard-", dir=os.environ["NORVO_BENCH_RUN"])
        cls.far = None
        try:
            start_desktop(cls.procs, cls.work)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
            cls.far = Peer.for_user("101")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.far:
            cls.far.close()
        cls.procs.stop_all()

    def key(self, *keys):
        """One key (or chord) at a time, each reaching the window on its own."""
        for k in keys:
            run("xdotool", "key", "--clearmodifiers", k)

    def ring_around(self, label, png=None):
        """True when the screenshot shows the accent ring just outside LABEL's left
        edge, the panel beyond it, and no accent inside the button."""
        x0, y0, _x1, y1 = self.ui()[label]
        shot = self.shot(png)
        mid = int((y0 + y1) / 2)
        return shot.near(int(x0) - 2, mid, ACCENT, 40) and not shot.near(int(x0) + 3, mid, ACCENT, 40) \
            and shot.near(int(x0) - 7, mid, PANEL, 12)

    def focus(self, key, label, png=None):
        self.key(key)
        wait_until(f"the focus ring on '{label}'", lambda: self.ring_around(label, png), seconds=15, step=0.2)

    def test_keyboard_alone(self):
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        self.launch(self.work, ["--provision", self.server.link("/p/100")],
                    dict(APPDATA=self.appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                         NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base))
        try:
            self.window = wait_until("the main window", self.main_window, seconds=30)
            run("xdotool", "windowactivate", "--sync", self.window)
            self.item("Appeler (Ligne 1)", seconds=30)
            run(os.path.join(BENCH, "bench.sh"), "wait-registered", PHONE, "20")
            self.step_1_every_screen_with_its_focus_ring()
            self.step_2_a_whole_call_with_keys_only()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_1_every_screen_with_its_focus_ring(self):
        for i, mark in enumerate(SCREEN_MARKS):
            self.key(f"ctrl+{i + 1}")
            self.item(mark)
            png = f"{i + 1}-focus-ring-{SHOT_NAMES[i]}.png"
            if i == 0:
                # From nothing: the first stop, then the next (the screen's own
                # button is filled with the accent, the ring shows on another).
                self.key("Tab")
                self.focus("Tab", NAVIGATION[1], png)
            elif i < 5:
                self.focus("Tab", NAVIGATION[i + 1], png)
            else:
                for back in range(4, -1, -1):
                    self.focus("shift+Tab", NAVIGATION[back], png if back == 0 else None)

    def step_2_a_whole_call_with_keys_only(self):
        self.far.drain()
        self.key("ctrl+1", "ctrl+l")
        self.item("##dial_input")
        self.key("1", "0", "1", "Return")  # typed into the field, which Enter submits
        self.far.wait("CALL_ESTABLISHED", timeout=15)
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        self.key("ctrl+shift+m")
        self.item("Micro coupé")
        self.shot("7-call-by-keyboard.png")
        self.key("Escape")  # never hangs up
        self.key("ctrl+shift+h")
        self.far.wait("CALL_CLOSED", timeout=15)
        self.item("Appeler (Ligne 1)", seconds=15)


if __name__ == "__main__":
    main(__file__)
