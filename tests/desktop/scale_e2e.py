#!/usr/bin/python3
"""The window's scale on a headless X server, judged on every labelled widget of
the dialer (the rectangles the program lists in NORVO_UI_MAP, in window pixels):
- Xft.dpi 192 at start doubles the window, the widgets and the pointer's reach,
  against the same program at Xft.dpi 96;
- Xft.dpi changed from 96 to 144 while the program runs (the root window's
  RESOURCE_MANAGER rewritten, as a desktop does) grows them 1.5 times, the
  minimum window size too;
- the desktop's text size (GSettings' text-scaling-factor, here on the keyfile
  backend in a private folder) at 1.5 with no Xft.dpi does the same, and at
  the minimum window size nothing is clipped.
The saved line's registrar is a closed local port. Screenshots go to ARTEFACT_DIR.

    scale_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
Run under dbus-run-session (the tray thread wants a session bus).
"""
import os
import re
import subprocess
import sys
import tempfile
import time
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

    def tearDown(self):
        # One phone per session: the next test's start would hand over to this one.
        program = getattr(self, "program", None)
        if program is not None and program.poll() is None:
            program.terminate()
            program.wait(10)

    def set_dpi(self, dpi):
        """Rewrites the root window's resources with Xft.dpi DPI, or without any (None)."""
        if dpi is None:
            run("xprop", "-root", "-remove", "RESOURCE_MANAGER")
        else:
            run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                f"Xft.antialias:\t1\nXft.dpi:\t{dpi}\n")

    def open_window(self, dpi, name=None, settings=None):
        """Starts the program at an Xft.dpi (None: none), with SETTINGS added to its
        environment (the memory GSettings backend otherwise: the default text size);
        returns (window id, UI map, process)."""
        # GLFW reads Xft.dpi from the root window's resources when it opens the display.
        self.set_dpi(dpi)
        name = name or str(dpi)
        appdata = tempfile.mkdtemp(prefix=f"appdata-{name}-", dir=self.work)
        os.makedirs(os.path.join(appdata, "NorvoTelecom"), mode=0o700)
        with open(os.path.join(appdata, "NorvoTelecom", "config.json"), "w") as f:
            f.write(CONFIG)
        ui_map = os.path.join(self.work, f"ui-{name}.map")
        self.ui_map = ui_map
        env = dict(os.environ, APPDATA=appdata, NORVO_UI_MAP=ui_map, NO_AT_BRIDGE="1",
                   NORVO_PBX_BASE_URL="https://127.0.0.1:9", NORVO_PORTAL_BASE_URL="https://127.0.0.1:9",
                   NORVO_DNS_SERVERS="127.0.0.1:53", GSETTINGS_BACKEND="memory")
        env.update(settings or {})
        log = self.procs.log(os.path.join(self.work, f"program-{name}.log"))
        program = self.procs.start([PROGRAM], env=env, stdout=log, stderr=subprocess.STDOUT)
        self.program = program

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

    def min_size(self, window):
        out = run("xprop", "-id", window, "WM_NORMAL_HINTS")
        found = re.search(r"minimum size: (\d+) by (\d+)", out)
        return int(found.group(1)), int(found.group(2))

    def assert_grown(self, before, after, ratio):
        """Every widget of BEFORE is in AFTER at RATIO times its rectangle, within a pixel."""
        self.assertGreater(len(before), 20)
        for label, r in before.items():
            with self.subTest(label=label):
                self.assertIn(label, after)
                for a, b in zip(r, after[label]):
                    self.assertLessEqual(abs(ratio * a - b), 1.0, f"{label}: {r} before, {after[label]} after")

    def grown_map(self, window, size, before, ratio, what):
        """Waits for the window to reach SIZE and for a frame drawn at the new scale
        (the navigation button at RATIO times its rectangle in BEFORE); returns its map."""
        wait_until(f"the window at {size} ({what})", lambda: self.size(window) == size, 10, step=0.02)

        def rescaled():
            m = read_map(self.ui_map)
            grown = NAV in m and all(abs(ratio * a - b) <= 1.0 for a, b in zip(before[NAV], m[NAV]))
            return m if grown else None

        return wait_until(f"the widget map at the new scale ({what})", rescaled, 10, step=0.02)

    def resize_to_minimum(self, window, minimum):
        """Resizes the window to MINIMUM and waits for a frame drawn at that size."""
        run("xdotool", "windowsize", window, str(minimum[0]), str(minimum[1]))
        wait_until("the window at its minimum size", lambda: self.size(window) == minimum, 10)

        def settled():
            first = read_map(self.ui_map)
            time.sleep(0.5)  # two frames at the window's idle pace: the map must hold still
            return first if first and first == read_map(self.ui_map) else None

        return wait_until("a frame at the minimum size", settled, 10)

    def assert_inside(self, items, size):
        """Every widget across the window's width; those starting above its bottom edge
        (the rest lies in the scrolled part) also across its height."""
        for label, (x0, y0, x1, y1) in items.items():
            with self.subTest(label=label):
                self.assertGreaterEqual(x0, 0)
                self.assertLessEqual(x1, size[0] + 0.5, f"{label} runs past the right edge")
                if y0 < size[1]:
                    self.assertLessEqual(y1, size[1] + 0.5, f"{label} runs past the bottom edge")

    def test_xft_dpi_changed_while_running_rescales_within_a_second(self):
        w, before, _ = self.open_window(96, "live")
        self.assertEqual(self.min_size(w), (920, 580))
        started = time.monotonic()
        self.set_dpi(144)
        after = self.grown_map(w, (1560, 990), before, 1.5, "Xft.dpi 144")
        elapsed = time.monotonic() - started
        print(f"rescaled in {elapsed:.2f} s", file=sys.stderr)
        self.assertLess(elapsed, 1.0)
        self.assert_grown(before, after, 1.5)
        self.assertEqual(self.min_size(w), (1380, 870))
        Shot(w, os.path.join(ARTEFACTS, "live-dpi144.png"))

    def test_xft_dpi_removed_while_running_returns_to_scale_1(self):
        # Not to the scale GLFW read at the start.
        w, before, _ = self.open_window(144, "removed")
        self.assertEqual(self.size(w), (1560, 990))
        self.set_dpi(None)
        self.grown_map(w, (1040, 660), before, 1 / 1.5, "no Xft.dpi")
        self.assertEqual(self.min_size(w), (920, 580))

    def test_text_size_1_5_grows_the_text_and_the_minimum_size_with_nothing_clipped(self):
        settings_home = tempfile.mkdtemp(prefix="settings-", dir=self.work)
        settings_env = dict(GSETTINGS_BACKEND="keyfile", XDG_CONFIG_HOME=settings_home)
        gsettings = ["gsettings", "set", "org.gnome.desktop.interface", "text-scaling-factor"]
        w, _, _ = self.open_window(None, "text", settings_env)
        self.assertEqual(self.size(w), (1040, 660))
        at_one = self.resize_to_minimum(w, (920, 580))
        self.assert_inside(at_one, (920, 580))

        subprocess.run([*gsettings, "1.5"], env=dict(os.environ, **settings_env), check=True, timeout=30)
        grown = self.grown_map(w, (1380, 870), at_one, 1.5, "text-scaling-factor 1.5")
        self.assertEqual(self.min_size(w), (1380, 870))
        self.assert_grown(at_one, grown, 1.5)
        self.assert_inside(grown, (1380, 870))
        Shot(w, os.path.join(ARTEFACTS, "text-size-1.5-minimum.png"))

        # Back to normal text: the window and its minimum shrink back.
        subprocess.run([*gsettings, "1.0"], env=dict(os.environ, **settings_env), check=True, timeout=30)
        wait_until("the window back at its minimum size", lambda: self.size(w) == (920, 580), 10)
        self.assertEqual(self.min_size(w), (920, 580))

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
