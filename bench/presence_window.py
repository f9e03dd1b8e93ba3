#!/usr/bin/python3
"""The window's idle CPU while it shows busy lamps: the program on the dialer
with 50 watched contacts (101-150, all in a call, so every lamp is steady),
then with one of them ringing (its dot blinks at 1 Hz: the window must redraw
about twice a second for it, not at a frame rate). For each case: the
program's and the X server's CPU over SECONDS, as % of one core
(utime+stime from /proc/PID/stat).

Run by bench/presence_window.sh inside tests/bench/with-bench.sh --presence:
    presence_window.py PROGRAM [SECONDS]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "desktop"))
sys.path.insert(0, os.path.join(TESTS, "smoke"))
sys.path.insert(0, HERE)
from window_driver import Processes, WindowDriver, read_map, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402
from presence_load import Publisher  # noqa: E402

PHONE = "100"
FIRST, COUNT = 101, 50
SETTLE_S = 3
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def measure(pids, seconds):
    before = [cpu_seconds(p) for p in pids]
    time.sleep(seconds)  # a measurement window, not a wait for readiness
    return [100 * (cpu_seconds(p) - b) / seconds for p, b in zip(pids, before)]


def main():
    program = os.path.abspath(sys.argv[1])
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    procs = Processes()
    work = tempfile.mkdtemp(prefix="presence-window-", dir=os.environ["NORVO_BENCH_RUN"])
    try:
        start_desktop(procs, work)
        xvfb = procs.procs[0]
        server = ProvisioningServer()
        procs.procs.append(server.proc)
        server.serve("/p/100", provisioning_xml(PHONE))
        appdata = os.path.join(work, "appdata")
        env = dict(APPDATA=appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"])
        driver = WindowDriver()
        driver.procs = procs
        driver.program_path = program

        # A first run saves the line; the contacts are then written beside it.
        first = driver.launch(work, ["--provision", server.link("/p/100")], env)
        config = os.path.join(appdata, "NorvoTelecom", "config.json")

        def saved():
            try:
                with open(config) as f:
                    document = json.load(f)
            except (OSError, ValueError):
                return None
            return document if document.get("accounts") else None

        document = wait_until("the line saved", saved, seconds=30)
        first.send_signal(signal.SIGTERM)
        first.wait(30)
        document["contacts"] = [{"ext": str(n), "name": f"Collègue {n}", "role": "Poste interne",
                                 "status": "Disponible"} for n in range(FIRST, FIRST + COUNT)]
        with open(config, "w") as f:
            json.dump(document, f, ensure_ascii=False)

        publisher = Publisher()
        for n in range(FIRST, FIRST + COUNT):
            assert publisher.publish(str(n), "confirmed", f"call-{n}"), n
        phone = driver.launch(work, [], env)
        driver.window = wait_until("the main window", driver.main_window, seconds=30)
        run("xdotool", "windowactivate", "--sync", driver.window)
        ui = lambda: read_map(driver.map_path)  # noqa: E731
        wait_until("the lamps shown", lambda: any(label.endswith("· En communication") for label in ui()),
                   seconds=30)
        time.sleep(SETTLE_S)  # start-up work (device listing, update check) over before measuring
        steady = measure([phone.pid, xvfb.pid], seconds)

        assert publisher.publish(str(FIRST), "early", f"ring-{FIRST}")
        wait_until("the ringing lamp", lambda: any(label.endswith("· Sonne…") for label in ui()), seconds=30)
        time.sleep(SETTLE_S)
        ringing = measure([phone.pid, xvfb.pid], seconds)
        watched = sum(1 for label in ui() if label.startswith("##presence"))
        print(f"window with {COUNT} watched contacts ({watched} lamps on screen), CPU % of one core over {seconds} s:")
        print(f"  steady lamps:  program {steady[0]:.2f} %, Xvfb {steady[1]:.2f} %")
        print(f"  one ringing:   program {ringing[0]:.2f} %, Xvfb {ringing[1]:.2f} %")
    finally:
        procs.stop_all()


if __name__ == "__main__":
    if os.environ.get("NORVO_DESKTOP_SESSION") != "1":
        os.environ.update(NORVO_DESKTOP_SESSION="1", NO_AT_BRIDGE="1")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       *sys.argv[1:]])
    main()
