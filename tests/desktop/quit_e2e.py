#!/usr/bin/python3
"""The phone ends cleanly with the desktop session, on a headless desktop
(Xvfb, openbox, a private D-Bus session with the fake tray watcher and
notification server) against the SIP bench: with a call in progress to the
auto-answering peer 101 and the line registered, SIGTERM (what logout and
shutdown send) makes the program hang up with a BYE, un-register, keep its
configuration and leave with status 0; the same for SIGINT (Ctrl+C) and for
the display server going away.

Run inside tests/bench/with-bench.sh with the peer 101:
    quit_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
RUN = os.environ["NORVO_BENCH_RUN"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

PHONE = "100"


def contacts_of(user):
    out = subprocess.run(["kamcmd", "-s", f"unix:{RUN}/kamailio_ctl", "ul.lookup", "location", f"s:{user}"],
                         capture_output=True, text=True, timeout=30).stdout
    return out.count("Address:")


class QuitTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="quit-", dir=RUN)
        cls.peer = None
        try:
            start_desktop(cls.procs, cls.work)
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

    def ends_cleanly_on(self, end, name):
        work = os.path.join(self.work, name)
        appdata = os.path.join(work, "appdata")
        os.makedirs(appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        self.launch(work, ["--provision", self.server.link("/p/100")],
                    dict(APPDATA=appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                         NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base))
        try:
            self.window = wait_until("the main window", self.main_window, seconds=30)
            self.item("Appeler (Ligne 1)", seconds=30)
            wait_until("the line registered", lambda: contacts_of(PHONE) > 0, seconds=20, step=0.2)
            self.peer.drain()
            run("xdotool", "windowactivate", "--sync", self.window)
            self.click("Appeler##101")  # the contact beside the keypad
            self.peer.wait("CALL_ESTABLISHED", timeout=15)
            config_path = os.path.join(appdata, "NorvoTelecom", "config.json")

            end()
            status = self.program.wait(10)
            self.assertEqual(status, 0, f"{name}: exit status")
            # The BYE reached the far end, which would otherwise keep the call.
            self.peer.wait("CALL_CLOSED", timeout=5)
            # The un-REGISTER removed the binding, which would otherwise stay
            # until it expires.
            self.assertEqual(contacts_of(PHONE), 0, f"{name}: the registrar still routes to the phone")
            with open(config_path) as f:
                config = json.load(f)
            self.assertEqual([a["user"] for a in config["accounts"]], [PHONE])
            self.assertTrue(any(h["peer"] == "101" for h in config["history"]), config["history"])
        except BaseException:
            self.dump_on_failure()
            raise
        finally:
            if self.program.poll() is None:
                self.program.kill()
                self.program.wait()

    def test_sigterm_hangs_up_unregisters_and_saves(self):
        self.ends_cleanly_on(lambda: self.program.send_signal(signal.SIGTERM), "sigterm")

    def test_ctrl_c_does_the_same(self):
        self.ends_cleanly_on(lambda: self.program.send_signal(signal.SIGINT), "sigint")

    def test_z_lost_display_does_the_same(self):
        """Runs last: the display server goes away (as at the end of a session)."""
        xvfb = self.procs.procs[0]
        self.ends_cleanly_on(lambda: (xvfb.kill(), xvfb.wait()), "display")


if __name__ == "__main__":
    window_driver.main(__file__)
