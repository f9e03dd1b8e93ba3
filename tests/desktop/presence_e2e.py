#!/usr/bin/python3
"""The dialer's presence card on a headless desktop against the bench's
presence server (with-bench.sh --presence): the phone (line 100) watches the
seeded contacts while the test publishes their dialog state, and each lamp
shows its state in words (from the widget map) and in colour (from the
screenshot kept as presence-card.png):

  101  no call            Disponible        green
  102  an early dialog    Sonne…            blue, blinking
  600  a confirmed call   En communication  red

(A lamp the server never reports keeps the contact's stored status: the
headless screen tests cover it, since the bench's server answers for every
number.)

    presence_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402
from presence_load import Publisher  # noqa: E402

PHONE = "100"
SUCCESS, ACCENT, DANGER = (22, 163, 74), (0, 174, 229), (220, 38, 38)


class PresenceCardTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="presence-", dir=os.environ["NORVO_BENCH_RUN"])
        try:
            start_desktop(cls.procs, cls.work)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()

    def lamp_colour(self, shot, number):
        """The colour at the centre of NUMBER's dot."""
        x0, y0, x1, y1 = self.ui()[f"##presence{number}"]
        return shot.pixel(int((x0 + x1) / 2), int((y0 + y1) / 2))

    EXPECTED = {"101": ("Poste interne · Disponible", SUCCESS),
                "102": ("Poste interne · Sonne…", ACCENT),
                "600": ("Groupe d'appels · En communication", DANGER)}

    def tearDown(self):
        if getattr(self, "program", None) and self.program.poll() is None:
            self.program.terminate()
            self.program.wait(10)

    def lit_card(self, env=None):
        """Starts the phone (with ENV), publishes the states, and returns a
        screenshot of the card taken while the ringing lamp is lit."""
        appdata = tempfile.mkdtemp(prefix="appdata-", dir=self.work)
        self.launch(self.work, ["--provision", self.server.link("/p/100")],
                    dict(APPDATA=appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"], **(env or {})))
        self.window = wait_until("the main window", self.main_window, seconds=30)
        run("xdotool", "windowactivate", "--sync", self.window)
        publisher = Publisher()
        self.assertTrue(publisher.publish("102", "early", "ring-102"))
        self.assertTrue(publisher.publish("600", "confirmed", "call-600"))
        # The lamps follow once the line is registered and the numbers watched.
        for text, _ in self.EXPECTED.values():
            self.item(text, seconds=30)
        self.scroll_into_view("##presence600")

        # The ringing dot blinks: a screenshot taken while it is lit, after it
        # went dark once (the lit frame then follows a dark one).
        def lamp_is(lit):
            def check():
                shot = self.shot()
                return shot if shot.near(*self.centre("##presence102"), ACCENT, 12) == lit else None
            return check

        wait_until("the ringing lamp dark", lamp_is(False), seconds=5, step=0.1)
        return wait_until("the ringing lamp lit", lamp_is(True), seconds=5, step=0.1)

    def test_one_lamp_of_each_state(self):
        try:
            shot = self.lit_card()
            self.shot("presence-card.png")
            expected = self.EXPECTED
            for number, (text, colour) in expected.items():
                got = self.lamp_colour(shot, number)
                self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(got, colour)),
                                f"lamp of {number} ({text}): {got}, expected {colour}")
        except BaseException:
            self.dump_on_failure()
            raise

    def test_partial_redraw_equals_whole(self):
        """A blink redraws only the lamp's region: the picture must be the one
        a whole redraw of the same frame gives (NORVO_WHOLE_REDRAWS)."""
        try:
            partial = self.lit_card()
            self.tearDown()
            whole = self.lit_card(dict(NORVO_WHOLE_REDRAWS="1"))
        except BaseException:
            self.dump_on_failure()
            raise
        self.assertEqual((partial.width, partial.height), (whole.width, whole.height))
        differing = [(x, y) for y in range(whole.height) if partial.row(y) != whole.row(y)
                     for x in range(whole.width) if partial.pixel(x, y) != whole.pixel(x, y)]
        if differing:
            self.shot("whole-redraw.png")
        self.assertEqual(differing[:10], [], f"{len(differing)} pixels differ from a whole redraw")

    def centre(self, label):
        x0, y0, x1, y1 = self.ui()[label]
        return int((x0 + x1) / 2), int((y0 + y1) / 2)


if __name__ == "__main__":
    window_driver.main(__file__)
