#!/usr/bin/python3
"""The window at scale 2 on a headless X server: Xft.dpi 192 doubles the window,
every labelled widget of the dialer (the rectangles the program lists in
NORVO_UI_MAP, in window pixels) and the pointer's reach, against the same
program at Xft.dpi 96. The saved line's registrar is a closed local port.
A screenshot of each scale goes to ARTEFACT_DIR.

    scale_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
Run under dbus-run-session (the tray thread wants a session bus).
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest

TITLE = "Norvo Télécom — Rareravor Adi"
NAV = "Clavier & Appel"  # the selected navigation button
ACCENT = (0, 174, 229)
ACCENT_HOVER = (18, 188, 242)
CONFIG = ('{"accounts": [{"provisioning_url": "https://127.0.0.1:9/p", "user": "100", "domain": "127.0.0.1", '
          '"ha1": "0123456789abcdef0123456789abcdef", "proxy": "sip:127.0.0.1:9;transport=tls", '
          '"display_name": "Banc"}]}')
PROGRAM = None
ARTEFACTS = None

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Processes, Shot, read_map, run, wait_until  # noqa: E402


class ScaleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="scale-")
        try:
            read_fd, write_fd = os.pipe()
            cls.procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "2560x1600x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write_fd,), stderr=cls.procs.log(os.path.join(cls.work, "xvfb.log")))
            os.close(write_fd)
            with os.fdopen(read_fd) as pipe:
                display = pipe.readline().strip()
            if not display:
                raise RuntimeError("Xvfb did not start")
            os.environ["DISPLAY"] = ":" + display
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()

    def open_window(self, dpi):
        """Starts the program at an Xft.dpi; returns (window id, UI map, process)."""
        # GLFW reads Xft.dpi from the root window's resources when it opens the display.
        run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", f"Xft.dpi:\t{dpi}\n")
        appdata = tempfile.mkdtemp(prefix=f"appdata-{dpi}-", dir=self.work)
        os.makedirs(os.path.join(appdata, "NorvoTelecom"), mode=0o700)
        with open(os.path.join(appdata, "NorvoTelecom", "config.json"), "w") as f:
            f.write(CONFIG)
        ui_map = os.path.join(self.work, f"ui-{dpi}.map")
        env = dict(os.environ, APPDATA=appdata, NORVO_UI_MAP=ui_map, NO_AT_BRIDGE="1",
                   NORVO_PBX_BASE_URL="https://127.0.0.1:9", NORVO_PORTAL_BASE_URL="https://127.0.0.1:9",
                   NORVO_DNS_SERVERS="127.0.0.1:53")
        log = self.procs.log(os.path.join(self.work, f"program-{dpi}.log"))
        program = self.procs.start([PROGRAM], env=env, stdout=log, stderr=subprocess.STDOUT)

        def window():
            out = run("xdotool", "search", "--onlyvisible", "--pid", str(program.pid), check=False)
            for w in out.split():
                if run("xdotool", "getwindowname", w, check=False).strip() == TITLE:
                    return w
            return None

        w = wait_until(f"the window at Xft.dpi {dpi}", window, 60)
        rects = wait_until(f"the dialer at Xft.dpi {dpi}",
                           lambda: (lambda m: m if NAV in m and "Appeler (Ligne 1)" in m else None)(read_map(ui_map)),
                           60)
        return w, rects, program

    def size(self, window):
        out = run("xwininfo", "-id", window)
        return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))

    def test_scale_2_doubles_the_window_its_widgets_and_the_pointer(self):
        w1, one, p1 = self.open_window(96)
        self.assertEqual(self.size(w1), (1040, 660))
        x0, y0, x1, y1 = one[NAV]
        wait_until("the first frame at scale 1", lambda: Shot(w1).near(int(x0) + 3, int((y0 + y1) / 2), ACCENT), 30)
        Shot(w1, os.path.join(ARTEFACTS, "scale1-dialer.png"))
        p1.terminate()
        p1.wait(10)

        w2, two, _ = self.open_window(192)
        self.assertEqual(self.size(w2), (2080, 1320))
        for label, r in one.items():
            with self.subTest(label=label):
                self.assertIn(label, two)
                for a, b in zip(r, two[label]):
                    self.assertLessEqual(abs(2 * a - b), 1.0, f"{label}: {r} at scale 1, {two[label]} at scale 2")
        self.assertGreater(len(one), 20)

        # The button's fill at its left end, mid-height: the accent colour, then
        # the hovered one once the pointer (in window pixels) is over it.
        x0, y0, x1, y1 = two[NAV]
        probe = (int(x0) + 6, int((y0 + y1) / 2))
        wait_until("the first frame at scale 2", lambda: Shot(w2).near(*probe, ACCENT), 30)
        Shot(w2, os.path.join(ARTEFACTS, "scale2-dialer.png"))
        run("xdotool", "mousemove", "--window", w2, str(int((x0 + x1) / 2)), str(int(y1) - 4))
        wait_until("the hovered button", lambda: Shot(w2).near(*probe, ACCENT_HOVER), 20)
        Shot(w2, os.path.join(ARTEFACTS, "scale2-hovered.png"))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    ARTEFACTS = os.path.abspath(sys.argv[2])
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
