#!/usr/bin/python3
"""The whole program on a headless desktop: Xvfb, openbox, a private D-Bus session
with a fake tray watcher and notification server, and the SIP bench. It activates
two lines through the provisioning screen with real mouse and keyboard input,
closes the window the way a window manager does, shows it again from the tray
menu, and quits from the tray menu.

Run inside tests/bench/with-bench.sh:
    desktop_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
Screenshots of each step go to ARTEFACT_DIR.
"""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
from smoke_e2e import ProvisioningServer  # noqa: E402
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
ACTIVATE = "Activer mon poste et se connecter (TLS + SRTP)"
MENU_PATH = "/org/ayatana/NotificationItem/norvo_telecom/Menu"
USERS = ("100", "101")

PAGE_BG = (245, 249, 252)
ACCENT = (0, 174, 229)
PANEL = (25, 33, 48)
PANEL_WIDTH = 250
SUCCESS = (22, 163, 74)

def two_lines_xml():
    sections = []
    for n, user in enumerate(USERS):
        ha1 = os.environ[f"NORVO_BENCH_USER_{user}_HA1"]
        sections.append(
            f'<section name="auth_info_{n}">\n<entry name="username">{user}</entry>\n'
            f'<entry name="domain">{DOMAIN}</entry>\n<entry name="ha1">{ha1}</entry>\n</section>\n'
            f'<section name="proxy_{n}">\n'
            f'<entry name="reg_identity">&quot;Bureau {user}&quot; &lt;sip:{user}@{DOMAIN}&gt;</entry>\n'
            f'<entry name="reg_proxy">&lt;{os.environ["NORVO_BENCH_PROXY"]}&gt;</entry>\n</section>\n')
    return '<?xml version="1.0"?>\n<provision>\n' + "".join(sections) + "</provision>\n"


def activation_button(shot):
    """The activation button: the one tall band of rows filled with the accent
    colour across at least 300 pixels, the label included (the card's outline gives bands of one or
    two rows). Returns (top, bottom, left, right), or None."""
    accent = bytes(ACCENT)
    bands, start = [], None
    for y in range(shot.height + 1):
        wide = False
        if y < shot.height:
            row = shot.row(y)
            wide = sum(1 for i in range(0, len(row), 12) if row[i:i + 3] == accent) * 4 >= 300
        if wide and start is None:
            start = y
        elif not wide and start is not None:
            bands.append((start, y - 1))
            start = None
    tall = [b for b in bands if b[1] - b[0] >= 20]
    if len(tall) != 1:
        return None
    top, bottom = tall[0]
    # The longest run of accent pixels in a row above the label (the card's
    # outline crosses the row too, as single pixels).
    row = shot.row(top + 4)
    runs, start = [], None
    for x in range(shot.width + 1):
        hit = x < shot.width and row[3 * x:3 * x + 3] == accent
        if hit and start is None:
            start = x
        elif not hit and start is not None:
            runs.append((x - start, start, x - 1))
            start = None
    _length, left, right = max(runs)
    return top, bottom, left, right


def link_field_centre(shot, button):
    """The link field sits just above the button: walking up a column near the
    button's right end (clear of the field's grey hint text), past the button's
    edge and the card's white gap, come the field's lower border, its white
    inside and its upper border. Returns the field's centre (x, y)."""
    top, _bottom, left, right = button
    x = right - 24

    def white(y):
        return shot.near(x, y, (255, 255, 255), 2)

    y = top - 1
    while y > 0 and not white(y):      # the button's blended edge
        y -= 1
    while y > 0 and white(y):          # the gap
        y -= 1
    lower = y
    while y > 0 and not white(y):      # the lower border
        y -= 1
    while y > 0 and white(y):          # the inside
        y -= 1
    upper = y
    if lower - upper < 16:
        raise AssertionError(f"no link field found above the button (rows {upper}..{lower})")
    return (left + right) // 2, (upper + lower) // 2


class DesktopTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="desktop-", dir=os.environ["NORVO_BENCH_RUN"])
        try:
            cls._start_desktop()
        except BaseException:
            cls.procs.stop_all()
            raise

    @classmethod
    def _start_desktop(cls):
        cls.notifications = start_desktop(cls.procs, cls.work)
        cls.server = ProvisioningServer()
        cls.procs.procs.append(cls.server.proc)
        cls.server.serve("/p/two-lines", two_lines_xml())
        # The update check reads /telechargements/linux/version.json: unknown paths answer 404.

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()

    # -- the program ----------------------------------------------------------

    def start_program(self):
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        self.launch(self.work, env=dict(APPDATA=self.appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                                        NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base))

    def window_info(self, window):
        out = run("xwininfo", "-id", window)
        fields = dict(re.findall(r"^\s*([A-Z][\w ]*?):\s*(.*)$", out, re.M))
        return int(fields["Width"]), int(fields["Height"]), fields["Map State"]

    def tray_menu(self):
        """Label → id of the tray menu's items (com.canonical.dbusmenu over D-Bus)."""
        out = run("gdbus", "call", "--session", "--dest", self.tray_owner, "--object-path", MENU_PATH,
                  "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", '["label"]')
        return {label.replace("_", ""): int(item) for item, label in
                re.findall(r"\((\d+), \{'label': <'([^']*)'>\}", out)}

    def click_tray(self, label):
        menu = self.tray_menu()
        self.assertIn(label, menu, f"tray menu: {menu}")
        run("gdbus", "call", "--session", "--dest", self.tray_owner, "--object-path", MENU_PATH,
            "--method", "com.canonical.dbusmenu.Event", str(menu[label]), "clicked", "<int32 0>", "0")

    def registered_tray_item(self):
        out = run("gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                  "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", check=False)
        names = re.findall(r"'(:[0-9.]+)", out)
        return names[0] if names else None

    # -- the walk-through -----------------------------------------------------

    def test_activate_two_lines_hide_show_and_quit_from_the_tray(self):
        self.start_program()
        try:
            self.step_a_provisioning_screen()
            self.step_b_activate_two_lines()
            self.step_c_close_hides()
            self.step_d_tray_shows_then_quits()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_a_provisioning_screen(self):
        self.window = wait_until("the main window", self.main_window)
        width, height, state = self.window_info(self.window)
        self.assertEqual((width, height), (1040, 660))
        self.assertEqual(state, "IsViewable")
        # The first frames draw the page background, then the activation card.
        def card_drawn():
            s = self.shot()
            return s if activation_button(s) else None

        shot = wait_until("the activation button", card_drawn)
        self.assertTrue(shot.near(5, 5, PAGE_BG, 2), shot.pixel(5, 5))
        self.assertFalse(shot.near(5, height // 2, PANEL), "no side panel before activation")
        self.shot("1-provisioning.png")

    def step_b_activate_two_lines(self):
        shot = self.shot()
        button = activation_button(shot)
        field_x, field_y = link_field_centre(shot, button)
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "mousemove", "--window", self.window, str(field_x), str(field_y), "click", "1")
        run("xdotool", "type", "--delay", "8", self.server.link("/p/two-lines"))

        counts = []

        def link_shown():
            # The typed link replaces the light grey hint with dark text; once two
            # screenshots in a row agree, every key has been taken.
            s = self.shot()
            counts.append(sum(1 for y in range(field_y - 6, field_y + 7) for x in range(button[2], button[2] + 400)
                              if max(s.pixel(x, y)) < 100))
            return len(counts) >= 2 and counts[-1] == counts[-2] and counts[-1] >= 150

        wait_until("the typed link in the field", link_shown)
        self.shot("2-link-typed.png")
        run("xdotool", "mousemove", "--window", self.window, str((button[2] + button[3]) // 2),
            str((button[0] + button[1]) // 2), "click", "1")

        def panel_with_two_green_dots():
            s = self.shot()
            column = [s.pixel(3, y) for y in range(s.height // 4, 3 * s.height // 4)]
            if sum(p == PANEL for p in column) < 0.9 * len(column):
                return None
            dots = s.blobs(SUCCESS, 0, s.height // 2, PANEL_WIDTH, s.height)
            return s if len(dots) == 2 and abs(dots[0][2] - dots[1][2]) >= 8 else None

        wait_until("the side panel with two green line dots", panel_with_two_green_dots, seconds=30, step=0.2)
        self.shot("3-registered.png")
        for user in USERS:
            subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", user, "10"], check=True,
                           stdout=subprocess.DEVNULL)

        folder = os.path.join(self.appdata, "NorvoTelecom")
        config = os.path.join(folder, "config.json")
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o600)
        with open(config) as f:
            saved = json.load(f)
        self.assertEqual([a["user"] for a in saved["accounts"]], list(USERS))
        self.assertTrue(os.path.isfile(os.path.join(folder, "ca-bundle.pem")))

    def step_c_close_hides(self):
        # openbox closes the active window on Alt+F4 with WM_DELETE_WINDOW.
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "key", "--clearmodifiers", "alt+F4")
        wait_until("the window to be unmapped", lambda: self.window_info(self.window)[2] == "IsUnMapped")
        self.assertIsNone(self.program.poll(), "closing the window must not end the program")

    def step_d_tray_shows_then_quits(self):
        self.tray_owner = wait_until("the tray item on the watcher", self.registered_tray_item)
        self.click_tray("Ouvrir Norvo Télécom")
        wait_until("the window to be shown again", lambda: self.window_info(self.window)[2] == "IsViewable")
        self.shot("4-shown-from-tray.png")
        self.assertIsNone(self.program.poll())

        clicked = time.monotonic()
        self.click_tray("Quitter définitivement (déconnecter le poste)")
        status = self.program.wait(10)
        delay = time.monotonic() - clicked
        print(f"\nquit from the tray: status {status} after {delay:.2f} s", file=sys.stderr)
        self.assertEqual(status, 0, self.log())


if __name__ == "__main__":
    window_driver.main(__file__)
