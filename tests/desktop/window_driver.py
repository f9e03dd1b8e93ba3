"""The small driver shared by the window tests: the headless desktop (Xvfb,
openbox, the fake tray watcher and notification server), the processes a test
starts, screenshots, and the program's main window with its widgets found by
label in the map the program writes (NORVO_UI_MAP) and driven with xdotool.

A test module ends with `window_driver.main(__file__)`, which takes
PROGRAM ARTEFACT_DIR from the command line and runs the tests inside a private
session bus.
"""
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TRAY = os.path.join(HERE, "..", "tray")
TITLE = "Norvo Télécom — Rareravor Adi"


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


def read_map(path):
    """Label → (x0, y0, x1, y1) of the widgets in the window's last frame."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return {}
    items = {}
    for line in lines:
        parts = line.split("\t")
        if len(parts) == 5:
            items[parts[0]] = tuple(float(v) for v in parts[1:])
    return items


class WindowDriver:
    """For a unittest.TestCase with `procs` (Processes): starts the program and
    drives its main window. `program_path` and `artefacts` are set by main()."""

    program_path = None
    artefacts = None

    def launch(self, work, args=(), env=None, accessible=False):
        """Starts the program with ARGS; its log, and the widget map, go to WORK.
        ACCESSIBLE: the program joins the session's accessibility bus."""
        self.map_path = os.path.join(work, "ui-map.tsv")
        self.log_path = os.path.join(work, "program.log")
        # GSETTINGS_BACKEND: the desktop's text size is the default one, whatever
        # the account running the tests has chosen.
        full_env = dict(os.environ, NO_AT_BRIDGE="1", NORVO_UI_MAP=self.map_path, GSETTINGS_BACKEND="memory")
        full_env.update(env or {})
        if accessible:
            del full_env["NO_AT_BRIDGE"]
        self.program = self.procs.start([self.program_path, *args], env=full_env,
                                        stdout=self.procs.log(self.log_path), stderr=subprocess.STDOUT)
        return self.program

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

    def mini_windows(self):
        return run("xdotool", "search", "--onlyvisible", "--name", "^Norvo Call$", check=False).split()

    def ui(self):
        return read_map(self.map_path)

    def item(self, label, seconds=20.0):
        """Waits for a widget labelled LABEL; returns its rectangle."""
        return wait_until(f"'{label}' in the window", lambda: self.ui().get(label), seconds)

    def labelled(self, prefix, seconds=20.0):
        """Waits for a widget whose label starts with PREFIX; returns the label."""
        def find():
            return next((label for label in self.ui() if label.startswith(prefix)), None)
        return wait_until(f"a label starting with '{prefix}'", find, seconds)

    def gone(self, label, seconds=20.0):
        wait_until(f"'{label}' to leave the window", lambda: label not in self.ui(), seconds)

    def click(self, label, seconds=20.0):
        x0, y0, x1, y1 = self.item(label, seconds)
        run("xdotool", "mousemove", "--window", self.window, str(int((x0 + x1) / 2)), str(int((y0 + y1) / 2)),
            "click", "1")

    def type_into(self, field, text):
        """Types TEXT into FIELD. Characters are queued by the window; keys pressed
        and released within one frame are not seen, so editing keys are left out."""
        run("xdotool", "windowactivate", "--sync", self.window)
        self.click(field)
        run("xdotool", "type", "--delay", "20", text)

    def scroll_into_view(self, label):
        """Scrolls the screen with the wheel until LABEL lies inside the window."""
        height = int(run("xdotool", "getwindowgeometry", "--shell", self.window).split("HEIGHT=")[1].split()[0])

        def inside():
            x0, y0, x1, y1 = self.item(label)
            if y1 <= height - 4:
                return True
            run("xdotool", "mousemove", "--window", self.window, str(int((x0 + x1) / 2)), str(height // 2),
                "click", "5")
            return False

        wait_until(f"'{label}' scrolled into the window", inside, seconds=15, step=0.2)

    def shot(self, name=None):
        return Shot(self.window, os.path.join(self.artefacts, name) if name else None)

    def dump_on_failure(self):
        """A last screenshot, the program's log and the widget map, for a failed walk-through."""
        if self.program.poll() is None and getattr(self, "window", None):
            try:
                self.shot("failure.png")
            except (subprocess.SubprocessError, OSError, ValueError):
                pass
        print(f"--- program log ---\n{self.log()}\n--- ui map ---\n{self.ui()}", file=sys.stderr)


def main(test_file):
    """PROGRAM ARTEFACT_DIR [unittest arguments]: runs the tests of TEST_FILE in a
    private session bus that ends with them (and no accessibility bus)."""
    program = os.path.abspath(sys.argv.pop(1))
    artefacts = os.path.abspath(sys.argv.pop(1))
    os.makedirs(artefacts, exist_ok=True)
    if os.environ.get("NORVO_DESKTOP_SESSION") != "1":
        os.environ.update(NORVO_DESKTOP_SESSION="1", NO_AT_BRIDGE="1")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(test_file),
                                       program, artefacts, *sys.argv[1:]])
    WindowDriver.program_path = program
    WindowDriver.artefacts = artefacts
    unittest.main(module="__main__", verbosity=2)
