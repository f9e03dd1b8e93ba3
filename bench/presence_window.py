#!/usr/bin/python3
"""The window's idle CPU while it shows busy lamps, the program on the dialer:
with no contact watched; with 50 watched contacts (101-150, all in a call, so
every lamp is steady); with one of them ringing (its dot blinks at 1 Hz: the
window must redraw about twice a second for it, not at a frame rate); and
under the real load (presence_load.py: each of the 50 numbers changes every
second, 50 lamp changes a second in all; still about two redraws a second).
For each case: the program's and the X server's CPU over SECONDS, as % of one
core (utime+stime from /proc/PID/stat), and the window's redraws a second (the
program's NORVO_REDRAW_COUNT file). With PRESENCE_WINDOW_PERF=FILE, perf
records the program while the lamp blinks.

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


def read_redraws(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return 0


def measure(pids, seconds, redraw_path):
    """CPU % of one core for each of PIDS over SECONDS, then redraws a second."""
    before = [cpu_seconds(p) for p in pids]
    redraws = read_redraws(redraw_path)
    time.sleep(seconds)  # a measurement window, not a wait for readiness
    figures = [100 * (cpu_seconds(p) - b) / seconds for p, b in zip(pids, before)]
    return figures + [(read_redraws(redraw_path) - redraws) / seconds]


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
        redraw_path = os.path.join(work, "redraws")
        env["NORVO_REDRAW_COUNT"] = redraw_path
        ui = lambda: read_map(driver.map_path)  # noqa: E731

        def open_window():
            phone = driver.launch(work, [], env)
            driver.window = wait_until("the main window", driver.main_window, seconds=30)
            run("xdotool", "windowactivate", "--sync", driver.window)
            return phone

        def close(phone):
            phone.send_signal(signal.SIGTERM)
            phone.wait(30)

        # No contact: nothing watched.
        phone = open_window()
        time.sleep(SETTLE_S)  # start-up work (device listing, update check) over before measuring
        none = measure([phone.pid, xvfb.pid], seconds, redraw_path)
        close(phone)

        document["contacts"] = [{"ext": str(n), "name": f"Collègue {n}", "role": "Poste interne",
                                 "status": "Disponible"} for n in range(FIRST, FIRST + COUNT)]
        with open(config, "w") as f:
            json.dump(document, f, ensure_ascii=False)

        publisher = Publisher()
        # The steady calls last the whole run.
        lasting = 4 * seconds + 120
        for n in range(FIRST, FIRST + COUNT):
            assert publisher.publish(str(n), "confirmed", f"call-{n}", expires=lasting), n
        phone = open_window()
        wait_until("the lamps shown", lambda: any(label.endswith("· En communication") for label in ui()),
                   seconds=30)
        time.sleep(SETTLE_S)
        steady = measure([phone.pid, xvfb.pid], seconds, redraw_path)

        assert publisher.publish(str(FIRST), "early", f"ring-{FIRST}", expires=lasting)
        wait_until("the ringing lamp", lambda: any(label.endswith("· Sonne…") for label in ui()), seconds=30)
        time.sleep(SETTLE_S)
        # PRESENCE_WINDOW_PERF=FILE: the program's profile while one lamp blinks.
        perf = None
        if os.environ.get("PRESENCE_WINDOW_PERF"):
            perf = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "2000", "-p", str(phone.pid),
                                     "-o", os.environ["PRESENCE_WINDOW_PERF"]])
        ringing = measure([phone.pid, xvfb.pid], seconds, redraw_path)
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait(30)
        watched = sum(1 for label in ui() if label.startswith("##presence"))

        # The steady calls end, so that the load alone sets the lamps.
        for n in range(FIRST, FIRST + COUNT):
            assert publisher.withdraw(str(n)), n
        load_log = open(os.path.join(work, "load.txt"), "w")
        load = subprocess.Popen([sys.executable, os.path.join(HERE, "presence_load.py"), str(FIRST), str(COUNT),
                                 str(seconds + 3 * SETTLE_S)], stdout=load_log)
        procs.procs.append(load)
        wait_until("the lamps changing",
                   lambda: any(label.endswith("· En communication") for label in ui()), seconds=30)
        time.sleep(SETTLE_S)
        loaded = measure([phone.pid, xvfb.pid], seconds, redraw_path)
        load.send_signal(signal.SIGTERM)
        load.wait(30)
        load_log.close()
        with open(load_log.name) as f:
            published = f.read().strip()

        print(f"window on the dialer, CPU % of one core over {seconds} s, redraws a second:")
        rows = [("no contact watched", none), (f"{COUNT} watched, steady", steady), ("one ringing", ringing),
                (f"{COUNT} changing each second", loaded)]
        for name, (program_cpu, x_cpu, redraws) in rows:
            print(f"  {name + ':':28} program {program_cpu:5.2f} %, Xvfb {x_cpu:5.2f} %, {redraws:4.2f} redraws/s")
        print(f"  ({watched} lamps on screen; load: {published})")
    finally:
        procs.stop_all()


if __name__ == "__main__":
    if os.environ.get("NORVO_DESKTOP_SESSION") != "1":
        os.environ.update(NORVO_DESKTOP_SESSION="1", NO_AT_BRIDGE="1")
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                                       *sys.argv[1:]])
    main()
