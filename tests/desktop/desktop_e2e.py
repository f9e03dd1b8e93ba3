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
from smoke_e2e import ProvisioningServer  # noqa: E402

TRAY = os.path.join(HERE, "..", "tray")
BENCH = os.environ["NORVO_BENCH_DIR"]
DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
TITLE = "Norvo Télécom — Rareravor Adi"
ACTIVATE = "Activer mon poste et se connecter (TLS + SRTP)"
MENU_PATH = "/org/ayatana/NotificationItem/norvo_telecom/Menu"
USERS = ("100", "101")

PAGE_BG = (245, 249, 252)
ACCENT = (0, 174, 229)
PANEL = (25, 33, 48)
PANEL_WIDTH = 250
SUCCESS = (22, 163, 74)

PROGRAM = None
ARTEFACTS = None


def wait_until(what, check, seconds=20.0, step=0.05):
    """Polls check() until it returns something true; fails with WHAT after SECONDS."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds:.0f} s waiting for {what}")
        time.sleep(step)


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True, timeout=30).stdout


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


class Shot:
    """A screenshot of one window, as RGB rows (ImageMagick's import, as PPM)."""

    def __init__(self, window, png_path=None):
        ppm = subprocess.run(["/usr/bin/import", "-silent", "-window", window, "-depth", "8", "ppm:-"], check=True,
                             capture_output=True, timeout=30).stdout
        if png_path:
            subprocess.run(["/usr/bin/convert", "ppm:-", png_path], input=ppm, check=True, timeout=30)
        magic, width, height, maxval, offset = self._header(ppm)
        if magic != b"P6" or maxval != 255:
            raise ValueError("unexpected PPM from convert")
        self.width, self.height, self.data, self.offset = width, height, ppm, offset

    @staticmethod
    def _header(ppm):
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        return fields[0], int(fields[1]), int(fields[2]), int(fields[3]), pos + 1

    def pixel(self, x, y):
        i = self.offset + 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def row(self, y):
        start = self.offset + 3 * y * self.width
        return self.data[start:start + 3 * self.width]

    def near(self, x, y, colour, tolerance=6):
        return all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour))

    def blobs(self, colour, x0, y0, x1, y1, min_size=8):
        """Connected groups (8-neighbour) of pixels close to COLOUR in the box, as
        (size, centre x, centre y), largest first."""
        hits = {(x, y) for y in range(y0, y1) for x in range(x0, x1) if self.near(x, y, colour, 12)}
        found = []
        while hits:
            todo = [hits.pop()]
            members = []
            while todo:
                x, y = todo.pop()
                members.append((x, y))
                for dx in (-1, 0, 1):
                    for dy in (-1, 0, 1):
                        if (x + dx, y + dy) in hits:
                            hits.remove((x + dx, y + dy))
                            todo.append((x + dx, y + dy))
            if len(members) >= min_size:
                found.append((len(members), sum(p[0] for p in members) / len(members),
                              sum(p[1] for p in members) / len(members)))
        return sorted(found, reverse=True)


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


class Processes:
    """Every process the test starts, stopped by PID at the end."""

    def __init__(self):
        self.procs = []
        self.logs = []

    def log(self, path):
        """A log file for a process, closed with the others at the end."""
        f = open(path, "w")
        self.logs.append(f)
        return f

    def start(self, args, **kwargs):
        proc = subprocess.Popen(args, **kwargs)
        self.procs.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            if proc.stdout:
                proc.stdout.close()
        for f in self.logs:
            f.close()


def start_ready(procs, args, log_path, **kwargs):
    """Starts a helper that prints "ready" once it serves, and waits for that."""
    proc = procs.start(args, stdout=subprocess.PIPE, stderr=procs.log(log_path), text=True, **kwargs)
    line = proc.stdout.readline()
    if line.strip() != "ready":
        raise RuntimeError(f"{args[1]} did not start (see {log_path})")
    return proc


def start_desktop(procs, work, watcher=True):
    """A private display (Xvfb), openbox for the work area and window closing, and
    the fake tray watcher (unless WATCHER is false) and notification server on the
    session bus. Returns the file where notifications are recorded."""
    read_fd, write_fd = os.pipe()
    procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stderr=procs.log(os.path.join(work, "xvfb.log")))
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        display = pipe.readline().strip()
    if not display:
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display
    procs.start(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=procs.log(os.path.join(work, "openbox.log")))
    wait_until("openbox", lambda: "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))
    notifications = os.path.join(work, "notifications.jsonl")
    if watcher:
        start_ready(procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_sni_watcher.py")],
                    os.path.join(work, "watcher.log"))
    start_ready(procs, ["/usr/bin/python3", os.path.join(TRAY, "fake_notifyd.py"), notifications],
                os.path.join(work, "notifyd.log"))
    return notifications


class DesktopTest(unittest.TestCase):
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
        # The update check reads /telechargements/windows/version.json: unknown paths answer 404.

    @classmethod
    def tearDownClass(cls):
        cls.procs.stop_all()

    # -- the program ----------------------------------------------------------

    def start_program(self):
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        env = dict(os.environ, APPDATA=self.appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                   NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base, NO_AT_BRIDGE="1")
        self.log_path = os.path.join(self.work, "program.log")
        self.program = self.procs.start([PROGRAM], env=env, stdout=self.procs.log(self.log_path),
                                        stderr=subprocess.STDOUT)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def main_window(self):
        """The program's mapped top-level window with the expected title, if any."""
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.program.pid), check=False)
        for window in out.split():
            if run("xdotool", "getwindowname", window, check=False).strip() == TITLE:
                return window
        return None

    def window_info(self, window):
        out = run("xwininfo", "-id", window)
        fields = dict(re.findall(r"^\s*([A-Z][\w ]*?):\s*(.*)$", out, re.M))
        return int(fields["Width"]), int(fields["Height"]), fields["Map State"]

    def shot(self, name=None):
        return Shot(self.window, os.path.join(ARTEFACTS, name) if name else None)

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
            if self.program.poll() is None and getattr(self, "window", None):
                try:
                    self.shot("failure.png")
                except (subprocess.SubprocessError, OSError, ValueError):
                    pass
            print(f"--- program log ---\n{self.log()}", file=sys.stderr)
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
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    ARTEFACTS = os.path.abspath(sys.argv.pop(1))
    os.makedirs(ARTEFACTS, exist_ok=True)
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ or os.environ.get("NORVO_DESKTOP_SESSION") != "1":
        # A private session bus that ends with the test (and no accessibility bus).
        os.environ.update(NORVO_DESKTOP_SESSION="1", NO_AT_BRIDGE="1")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       PROGRAM, ARTEFACTS, *sys.argv[1:]])
    unittest.main(verbosity=2)
