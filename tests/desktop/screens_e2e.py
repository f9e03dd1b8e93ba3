#!/usr/bin/python3
"""The SMS and settings screens and the update banner in the real window, on a
headless desktop (Xvfb, openbox, a private D-Bus session with the fake tray
watcher and notification server), in one run of the program:

  1. the update: the program stands for the packaged one (the package's file
     list names it); the manifest names a newer version whose package is served
     with its SHA-256; the banner shows the download, then "ready" (the
     installation itself is kept for the end);
  2. SMS: the listing's conversations appear, a message typed and sent reaches
     the provider signed with the line's HA1; a send the provider refuses keeps
     the typed text and adds nothing to the conversation;
  3. settings: the output combo lists the bench's PulseAudio sinks, "Écouter la
     sonnerie" is heard on the default sink and "Arrêter" cuts it short;
  4. "Redémarrer et appliquer": the verified package goes to a stand-in
     PackageKit on a private system bus (tests/support/fake_packagekit.py, which
     records the InstallFiles call and the file), the banner shows its
     progress, then the program exits with 0 and a new one starts in its place.

Run inside tests/bench/with-bench.sh --no-peers:
    screens_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import hashlib
import hmac
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
from calls_e2e import RATE, SpeakerRecorder, pcm, rms  # noqa: E402
import window_driver  # noqa: E402
from window_driver import Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
PHONE = "100"
SMS_PATH = "/norvo-api/sms.php"
MANIFEST_PATH = "/telechargements/linux/version.json"
PACKAGE_PATH = "/telechargements/linux/norvo-telecom_9.9.9_amd64.deb"
FAKE_PACKAGEKIT = os.path.join(HERE, "..", "support", "fake_packagekit.py")
INBOX = {
    "ok": True, "from_number": "+15145550100",
    "threads": [
        {"peer_name": "Élise Tremblay", "peer_number": "+15145550199", "unread": 1,
         "messages": [{"outgoing": False, "text": "Bonjour, êtes-vous disponible ?", "time": "09 h 14"}]},
        {"peer_name": "Support", "peer_number": "611", "unread": 0, "messages": []},
    ]}


class ScreensTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="screens-", dir=os.environ["NORVO_BENCH_RUN"])
        cls.restarted = None
        try:
            start_desktop(cls.procs, cls.work)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
            cls.server.serve(SMS_PATH, json.dumps(INBOX, ensure_ascii=False))
            # The stand-in PackageKit never opens the file beyond hashing it.
            cls.package = "!<arch>\ndebian-binary   norvo-telecom 9.9.9\n"
            base = f"https://127.0.0.1:{cls.server.port}"
            # Held back a little, so that the banner of the download can be seen
            # (the manifest's serve() below writes this route too).
            cls.server.routes[PACKAGE_PATH] = {"status": 200, "body": cls.package, "delay_ms": 2500}
            cls.server.serve(MANIFEST_PATH, json.dumps({
                "version": "9.9.9", "url": base + PACKAGE_PATH, "changelog": "Corrections et nouvelles sonneries.",
                "sha256": hashlib.sha256(cls.package.encode()).hexdigest()}))
            cls.packagekit_dir = os.path.join(cls.work, "packagekit")
            os.makedirs(cls.packagekit_dir)
            cls.procs.start(["/usr/bin/python3", FAKE_PACKAGEKIT, cls.packagekit_dir, "--step-ms", "700"],
                            stdout=cls.procs.log(os.path.join(cls.work, "packagekit.log")), stderr=subprocess.STDOUT)
            address = os.path.join(cls.packagekit_dir, "address")
            wait_until("the stand-in PackageKit", lambda: os.path.exists(address), seconds=15)
            with open(address) as f:
                cls.system_bus = f.read()
            # The package's file list in dpkg's database, naming this program.
            cls.package_list = os.path.join(cls.work, "norvo-telecom.list")
            with open(cls.package_list, "w") as f:
                f.write(f"/.\n/usr\n{os.path.realpath(cls.program_path)}\n")
            cls.speaker = SpeakerRecorder(cls.procs, cls.work)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.restarted:
            stop_pid(cls.restarted)
        cls.procs.stop_all()

    # -- helpers ----------------------------------------------------------------

    def start_program(self):
        self.appdata = os.path.join(self.work, "appdata")
        self.tmp = tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.appdata)
        os.makedirs(tmp)
        base = f"https://127.0.0.1:{self.server.port}"
        self.launch(self.work, ["--provision", self.server.link("/p/100"), "--tab", "sms"],
                    dict(APPDATA=self.appdata, TMPDIR=tmp, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                         NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base,
                         DBUS_SYSTEM_BUS_ADDRESS=self.system_bus, NORVO_PACKAGE_LIST=self.package_list))

    def requests(self, action):
        """The bodies of the SMS API requests for ACTION, oldest first."""
        try:
            with open(os.path.join(self.server.dir, "log"), encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        bodies = [json.loads(e["body"]) for e in entries if e["path"] == SMS_PATH and e["method"] == "POST"]
        return [b for b in bodies if b.get("action") == action]

    # -- the walk-through ----------------------------------------------------------

    def test_sms_settings_and_update(self):
        self.start_program()
        try:
            self.window = wait_until("the main window", self.main_window, seconds=30)
            run("xdotool", "windowactivate", "--sync", self.window)
            self.step_update_gets_ready()
            self.step_sms_listing_send_and_refusal()
            self.step_sms_follows_its_peer_across_listings()
            self.step_settings_devices_and_preview()
            self.step_other_screens_shown()
            self.step_top_bar_fits_three_and_four_lines()
            self.step_restart_applies_the_update()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_update_gets_ready(self):
        # The check starts 3 s after launch; the package comes 2.5 s after it is asked for.
        self.item("Téléchargement de la mise à jour v9.9.9 en arrière-plan...", seconds=30)
        self.shot("update-downloading.png")
        self.labelled("Mise à jour v9.9.9 disponible et prête à être installée !", seconds=30)
        self.item("Corrections et nouvelles sonneries.")
        self.item("Redémarrer et appliquer")
        self.shot("update-ready.png")

    def step_sms_listing_send_and_refusal(self):
        for index in (0, 1):
            self.item(f"##sms_thread{index}", seconds=15)
        self.item("Élise Tremblay##sms_peer")
        self.item("Bonjour, êtes-vous disponible ?…##sms0")
        self.item("Nouvelle conversation…##sms1")

        # xdotool under Xvfb drops accented characters (its keysym remapping), so
        # the typed texts keep to ASCII; the JSON escaping is covered by the unit tests.
        text = "Rendez-vous confirme a 14 h, merci \"Elise\""
        self.click("##sms_compose")
        run("xdotool", "type", "--delay", "20", text)
        self.click("Envoyer")
        sent = wait_until("the send request at the provider", lambda: self.requests("send"), seconds=15)[-1]
        self.assertEqual(sent["text"], text)
        self.assertEqual(sent["to"], "+15145550199")
        self.assertEqual((sent["user"], sent["domain"]), (PHONE, DOMAIN))
        ha1 = os.environ[f"NORVO_BENCH_USER_{PHONE}_HA1"]
        expected = hmac.new(ha1.encode(), f"{PHONE}@{DOMAIN}:{sent['ts']}".encode(), hashlib.sha256).hexdigest()
        self.assertEqual(sent["auth"], expected)
        self.shot("sms-sent.png")

        # A refused send: the typed text stays for another try and joins nothing.
        self.server.serve(SMS_PATH, '{"ok": false, "error": "quota"}', status=500)
        refused = "Message refuse par le serveur"
        self.click("##sms_compose")
        run("xdotool", "type", "--delay", "20", refused)
        before = len(self.requests("send"))
        self.click("Envoyer")
        wait_until("the refused send at the provider", lambda: len(self.requests("send")) > before, seconds=15)
        self.assertEqual(self.requests("send")[-1]["text"], refused)
        # The refusal is shown in French under the compose field.
        errors = wait_until("the send error under the field",
                            lambda: [label for label in self.ui() if label.startswith("Erreur d'envoi SMS : ")])
        print(f"\nsend error shown: {errors[0]}", file=sys.stderr)
        self.shot("sms-refused.png")
        previews = [label for label in self.ui() if label.endswith("##sms0")]
        self.assertFalse(any(refused in label for label in previews), previews)
        # The same text goes again, unchanged, once the provider accepts it.
        self.server.serve(SMS_PATH, json.dumps(INBOX, ensure_ascii=False))
        before = len(self.requests("send"))
        self.click("Envoyer")
        wait_until("the second try at the provider", lambda: len(self.requests("send")) > before, seconds=15)
        self.assertEqual(self.requests("send")[-1]["text"], refused)

    def next_listings(self, count=2):
        before = len(self.requests("list"))
        wait_until(f"{count} more listings", lambda: len(self.requests("list")) >= before + count, seconds=40)

    def step_sms_follows_its_peer_across_listings(self):
        """While a text is typed, listings reorder the conversations, then drop the
        open one: the text goes only to the number named above the field."""
        reordered = dict(INBOX, threads=list(reversed(INBOX["threads"])))
        self.type_into("##sms_new_number", "4185550142")
        self.click("##sms_new")
        self.item("4185550142##sms_peer")
        self.type_into("##sms_compose", "Votre voiture est prete")
        self.server.serve(SMS_PATH, json.dumps(reordered, ensure_ascii=False))
        self.next_listings()
        self.item("4185550142##sms_peer", seconds=1)
        self.shot("sms-kept-across-listings.png")
        before = len(self.requests("send"))
        self.click("Envoyer")
        sent = wait_until("the send to the new conversation", lambda: self.requests("send")[before:], seconds=15)
        self.assertEqual([(b["to"], b["text"]) for b in sent], [("4185550142", "Votre voiture est prete")])
        self.next_listings()
        self.item("Votre voiture est prete…##sms0", seconds=1)  # kept until the server lists it

        # The open conversation dropped by the server: nothing is sent in its place.
        support = self.labelled("Nouvelle conversation…##sms").rsplit("##sms", 1)[1]
        self.click(f"##sms_thread{support}")
        self.item("Support##sms_peer")
        self.type_into("##sms_compose", "Facture envoyee")
        self.server.serve(SMS_PATH, json.dumps(dict(INBOX, threads=INBOX["threads"][:1]), ensure_ascii=False))
        before = len(self.requests("send"))
        self.next_listings()
        self.item("La conversation avec 611 n'existe plus. Choisissez une conversation ; votre texte est conservé.")
        self.assertNotIn("Envoyer", self.ui())
        run("xdotool", "key", "Return")
        self.next_listings(1)
        self.assertEqual(len(self.requests("send")), before)
        self.shot("sms-open-conversation-dropped.png")
        self.server.serve(SMS_PATH, json.dumps(INBOX, ensure_ascii=False))

    def top_bar(self, count):
        """The rectangles of the line buttons, the badge's lock and the voicemail button."""
        items = self.ui()
        lines = []
        for n in range(1, count + 1):
            found = [rect for label, rect in items.items() if "##line" not in label  # the side panel's rows
                     and (label.startswith(f"Ligne {n} · Poste ") or f"##Ligne {n} · Poste " in label)]
            if len(found) != 1:
                return None
            lines.append(found[0])
        if "##badge_lock" not in items or "Boîte vocale *97" not in items:
            return None
        return lines, items["##badge_lock"], items["Boîte vocale *97"]

    def step_top_bar_fits_three_and_four_lines(self):
        """Lines with long captions at the default and the minimum window size:
        every line button, the badge and "Boîte vocale *97" inside the bar, side
        by side, and clickable."""
        config = os.path.join(self.appdata, "NorvoTelecom", "config.json")

        def active_line():
            with open(config, encoding="utf-8") as f:
                return json.load(f).get("active_line")

        self.click(self.labelled("Paramètres & Sonneries"))
        for count, users in ((3, ("4185550101", "4185550102")), (4, ("4185550103",))):
            for user in users:
                n = count - len(users) + users.index(user) + 1
                self.server.serve(f"/p/{user}", provisioning_xml(user, ha1="0" * 32))
                self.scroll_into_view(f"Activer la Ligne {n}")
                self.type_into("##extra_line_input", self.server.link(f"/p/{user}"))
                self.click(f"Activer la Ligne {n}")
                wait_until(f"line {n} in the top bar", lambda: self.top_bar(n), seconds=20)
            for width, height in ((1040, 660), (920, 580)):
                before = wait_until("the top bar", lambda: self.top_bar(count))[2]
                geometry = run("xdotool", "getwindowgeometry", "--shell", self.window)
                if f"WIDTH={width}\n" not in geometry:
                    run("xdotool", "windowsize", "--sync", self.window, str(width), str(height))
                    # The map is the last frame's: wait for one laid out at the new size.
                    wait_until("the top bar at the new size", lambda: (self.top_bar(count) or [0, 0, before])[2]
                               != before)

                # Clicking a line picks it: the bar answers at this size. A click that
                # reaches the window between two frames can be lost: click again.
                def picked(n):
                    if active_line() == n - 1:
                        return True
                    x0, y0, x1, y1 = wait_until("the top bar", lambda: self.top_bar(count))[0][n - 1]
                    run("xdotool", "mousemove", "--window", self.window, str(int((x0 + x1) / 2)),
                        str(int((y0 + y1) / 2)), "click", "1")
                    return False

                for n in range(count, 0, -1):
                    wait_until(f"line {n} active", lambda: picked(n), seconds=15, step=1.0)
                lines, lock, voicemail = self.top_bar(count)
                self.assertLessEqual(voicemail[2], width - 20, "voicemail button inside the window")
                self.assertAlmostEqual(voicemail[2] - voicemail[0], 148, delta=1)
                self.assertLess(lock[2], voicemail[0])
                for left, right in zip(lines, lines[1:]):
                    self.assertLessEqual(left[2], right[0])
                self.assertLess(lines[-1][2], lock[0])
                self.shot(f"top-bar-{count}-lines-{width}x{height}.png")
        run("xdotool", "windowsize", "--sync", self.window, "1040", "660")

    def step_settings_devices_and_preview(self):
        self.click(self.labelled("Paramètres & Sonneries"))
        self.item("Écouter la sonnerie")
        sinks = [line.split(":", 1)[1].strip() for line in run("pactl", "list", "sinks").splitlines()
                 if line.strip().startswith("Description:")]
        self.assertIn("Norvo Test Speaker", sinks)
        self.click("##nv_audio_out")

        def entries():
            found = sorted(label.rsplit("##nv_audio_out", 1)[0] for label in self.ui()
                           if label.rsplit("##nv_audio_out", 1)[-1].isdigit() and "##nv_audio_out" in label)
            return found if len(found) >= len(sinks) else None

        self.assertEqual(wait_until("the output devices in the open combo", entries), sorted(sinks))
        self.shot("settings-devices.png")

        # A click reaching the window as the list appears can be lost: click
        # again, a second apart (the map is current by then), until it closes.
        def closed():
            if not entries():
                return True
            self.click("Par défaut du système##nv_audio_out")
            return False

        wait_until("the combo to close", closed, seconds=20, step=1.0)

        self.scroll_into_view("Arrêter")
        # The preview plays the 2.6 s tune once. It is heard in full first; then
        # stopped as soon as it is heard, it must be heard for much less of it.
        # (The null sink delivers in late bursts, so loudness is counted in the
        # recorded samples, not timed.)
        full, _ = self.preview(stop=False)
        self.shot("settings-preview.png")
        stopped, late = self.preview(stop=True)
        print(f"\nringtone preview: {full} loud 20 ms blocks in full, {stopped} when stopped "
              f"({late:.2f} s after it started)", file=sys.stderr)
        self.assertGreater(full, 20)
        # A loaded machine can hear the tune so late that "Arrêter" comes after
        # most of it: the comparison only means something for an early stop.
        if late < 1.2:
            self.assertLess(stopped, full * 0.8)

    def preview(self, stop):
        """Plays the preview (stopped with "Arrêter" once heard when STOP) and waits
        for a quiet second; returns how many 20 ms blocks of the recording were loud,
        and how long after the click the preview was first heard."""
        start = self.speaker.size()
        self.click("Écouter la sonnerie")
        started = time.monotonic()
        wait_until("the ringtone preview on the speaker", lambda: self.speaker.loud_since(start), seconds=15)
        late = time.monotonic() - started
        if stop:
            self.click("Arrêter")
        step = RATE // 50

        def blocks():
            with open(self.speaker.path, "rb") as f:
                f.seek(start)
                samples = pcm(f.read())
            return [rms(samples[i:i + step]) for i in range(0, len(samples) - step + 1, step)]

        def quiet_second():
            levels = blocks()
            loud = [i for i, level in enumerate(levels) if level > 300]
            return bool(loud) and len(levels) - loud[-1] > 50 and all(v < 60 for v in levels[loud[-1] + 1 + 5:])

        wait_until("a quiet second after the preview", quiet_second, seconds=15)
        return sum(1 for level in blocks() if level > 300), late

    def step_other_screens_shown(self):
        # One picture of each remaining screen, reached from the side panel.
        for nav, sign, name in (("Historique & Rec", "Tous", "history.png"),
                                ("Contacts & BLF", "##contact_search", "contacts.png"),
                                ("Boîte vocale (*97)", "Boîte vocale générale (*98)", "voicemail.png")):
            self.click(self.labelled(nav))
            self.item(sign)
            self.shot(name)

    def step_restart_applies_the_update(self):
        self.click("Redémarrer et appliquer")
        # The stand-in reports 0, 40 and 100 %, one step every 0.7 s, then ends.
        self.labelled("Installation de la mise à jour… ", seconds=15)
        self.shot("update-installing.png")
        old_pid = self.program.pid
        self.assertEqual(self.program.wait(20), 0)

        with open(os.path.join(self.packagekit_dir, "calls.json")) as f:
            calls = [json.loads(line) for line in f if line.strip()]
        self.assertEqual(len(calls), 1)
        package = os.path.join(self.tmp, "norvo-telecom-update", "norvo-telecom_9.9.9.deb")
        self.assertEqual(calls[0]["files"], [package])
        self.assertEqual(calls[0]["sha256"], [hashlib.sha256(self.package.encode()).hexdigest()],
                         "PackageKit was not given the verified file")
        self.assertIn("interactive=true", calls[0]["hints"])

        program = os.path.realpath(self.program_path)

        def new_phone():
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == old_pid:
                    continue
                try:
                    if os.readlink(f"/proc/{entry}/exe") == program:
                        return int(entry)
                except OSError:
                    continue
            return None

        pid = wait_until("the new program started in place of the old one", new_phone, seconds=15)
        type(self).restarted = pid

        def its_window():
            out = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
            return any(run("xdotool", "getwindowname", w, check=False).strip() == window_driver.TITLE
                       for w in out.split())

        wait_until("the new program's window", its_window, seconds=30)
        stop_pid(pid)
        type(self).restarted = None


def stop_pid(pid):
    """Ends a process that is not our child (the restart shell left our session)."""
    def gone():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True

    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        try:
            wait_until(f"process {pid} to end", gone, seconds=10)
            return
        except AssertionError:
            continue


if __name__ == "__main__":
    window_driver.main(__file__)
