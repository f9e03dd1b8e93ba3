#!/usr/bin/python3
"""Calls made and taken from the real window, on a headless desktop (Xvfb,
openbox, a private D-Bus session with the fake tray watcher and notification
server) against the SIP bench, in one run of the program:

  1. an incoming call rings on the speaker, shows the mini window and the
     notification, and is answered from the workspace;
  2. a second incoming call shows the waiting banner and is declined;
  3. the call is transferred blind: the far end gets the REFER and calls the
     third party;
  4. a call dialled from the keypad (a number typed with dashes and spaces):
     mute, hold and resume, DTMF from the keypad and the keyboard, hang-up,
     then the history entry;
  5. attended transfer (call first, then connect the two calls);
  6. two calls merged into a conference where both far ends hear each other
     (the second test method judges the side of the call that was on hold).

The window is driven with xdotool at the places the program writes into its
widget map (NORVO_UI_MAP). Run inside tests/bench/with-bench.sh with the
auto-answering peers 101 and 102 sending tones of different pitches:
    calls_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import glob
import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import Processes, Shot, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, Sipp, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
sys.path.insert(0, BENCH)
from baresipctl import Peer, peer_info  # noqa: E402

DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
PHONE = "100"
MIC_HZ = 440          # the tone the phone's microphone picks up (see Microphone)
RATE = 16000          # of the speaker recording


# -- sound --------------------------------------------------------------------

def goertzel(samples, rate, freq):
    """Power of SAMPLES at FREQ, normalised so that a full-scale sine gives about 0.25."""
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    n = len(samples) or 1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n * 32768.0 * 32768.0)


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0


def pcm(data):
    data = data[:len(data) // 2 * 2]
    return struct.unpack("<%dh" % (len(data) // 2), data)


class SpeakerRecorder:
    """The default sink's monitor, recorded from the start to a raw file (the
    null sink delivers in late bursts, so it is read by content, not by time)."""

    def __init__(self, procs, folder):
        self.path = os.path.join(folder, "speaker.raw")
        self.out = open(self.path, "wb")
        procs.logs.append(self.out)
        sink = os.environ["NORVO_BENCH_PULSE_SINK"]
        procs.start(["parec", "-d", sink + ".monitor", "--raw", "--format=s16le", f"--rate={RATE}",
                     "--channels=1", "--latency-msec=20"], stdout=self.out, stderr=subprocess.DEVNULL)
        wait_until("the speaker recording to flow", lambda: os.path.getsize(self.path) > 0, seconds=15)

    def size(self):
        return os.path.getsize(self.path)

    def loud_since(self, offset, threshold=300.0):
        """The loudest 20 ms stretch recorded after byte OFFSET (RMS), if above THRESHOLD."""
        with open(self.path, "rb") as f:
            f.seek(offset)
            samples = pcm(f.read())
        step = RATE // 50
        best = max((rms(samples[i:i + step]) for i in range(0, len(samples) - step + 1, step)), default=0.0)
        return best if best > threshold else None


class Microphone:
    """A steady MIC_HZ tone as the phone's microphone: played into the second null
    sink, whose monitor becomes the default source. (The sine source module
    delivers two seconds at a time, more than a phone keeps of a burst.)"""

    def __init__(self, procs):
        sink = os.environ["NORVO_BENCH_PULSE_SINK2"]
        self.player = procs.start(["pacat", "--playback", "-d", sink, "--raw", "--format=s16le", f"--rate={RATE}",
                                   "--channels=1", "--latency-msec=20"], stdin=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        run("pactl", "set-default-source", sink + ".monitor")
        period = [int(8000 * math.sin(2 * math.pi * MIC_HZ * i / RATE)) for i in range(RATE // 10)]
        self.chunk = struct.pack("<%dh" % len(period), *period)   # 100 ms, a whole number of periods
        threading.Thread(target=self._feed, daemon=True).start()

    def _feed(self):
        try:
            while True:
                self.player.stdin.write(self.chunk)   # blocks at the sink's pace
        except (BrokenPipeError, ValueError, OSError):
            pass


class PeerRecording:
    """What a baresip peer hears in its next call, read live from the WAV file it
    writes (the header's length is only filled in when the call ends)."""

    def __init__(self, user):
        self.folder = peer_info(user)["SND"]
        self.before = set(self._files())

    def _files(self):
        return glob.glob(os.path.join(self.folder, "*-dec.wav"))

    def path(self):
        files = [f for f in self._files() if f not in self.before]
        return max(files, key=os.path.getmtime) if files else None

    def tail(self, seconds=0.4):
        """(rate, the last SECONDS of samples), or None while there is too little."""
        path = self.path()
        if not path:
            return None
        with open(path, "rb") as f:
            head = f.read(4096)
            at = head.find(b"data")
            fmt = head.find(b"fmt ")
            if at < 0 or fmt < 0:
                return None
            rate = struct.unpack("<I", head[fmt + 12:fmt + 16])[0]
            f.seek(0, os.SEEK_END)
            end = f.tell()
            want = int(seconds * rate) * 2
            start = max(at + 8, end - want)
            if end - start < want:
                return None
            f.seek(start)
            return rate, pcm(f.read(want))

    def hears(self, freq, others=()):
        """True when the tail is a tone at FREQ, louder than at each of OTHERS."""
        got = self.tail()
        if not got:
            return False
        rate, samples = got
        power = goertzel(samples, rate, freq)
        return power > 1e-4 and all(power > 10 * goertzel(samples, rate, f) for f in others)

    def silent(self):
        got = self.tail()
        return bool(got) and rms(got[1]) < 60


# -- the window -----------------------------------------------------------------

class CallsTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="calls-", dir=os.environ["NORVO_BENCH_RUN"])
        cls.peers = {}
        try:
            cls._start_desktop()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start_desktop(cls):
        cls.notifications = start_desktop(cls.procs, cls.work)
        cls.server = ProvisioningServer()
        cls.procs.procs.append(cls.server.proc)
        cls.server.serve("/p/100", provisioning_xml(PHONE))
        # A microphone that is not silent, so that muting shows at the far end.
        cls.mic = Microphone(cls.procs)
        cls.speaker = SpeakerRecorder(cls.procs, cls.work)
        for user in ("101", "102"):
            cls.peers[user] = Peer.for_user(user)

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers.values():
            peer.close()
        cls.procs.stop_all()

    # -- helpers ----------------------------------------------------------------

    def start_program(self):
        self.appdata = os.path.join(self.work, "appdata")
        os.makedirs(self.appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        self.launch(self.work, ["--provision", self.server.link("/p/100")],
                    dict(APPDATA=self.appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                         NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base))

    def dial(self, typed, cleaned):
        """Replaces the dial pad's number (it stays after a call) with TYPED, checked
        through the cleaned number shown under it, then calls it."""
        shown = f"Numéro nettoyé : {cleaned}"
        for _attempt in range(3):
            run("xdotool", "windowactivate", "--sync", self.window)
            self.click("##dial_input")
            run("xdotool", "key", "--delay", "120", "ctrl+a", "BackSpace")
            run("xdotool", "type", "--delay", "20", typed)
            try:
                self.item(shown, seconds=5)
                break
            except AssertionError:
                pass
        self.item(shown, seconds=1)
        self.click("Appeler (Ligne 1)")

    def transfer_mode(self, mode, explanation):
        """Opens the transfer panel in MODE. Two clicks that reach the window in one
        frame count as one, so each click waits for its effect before the next."""
        self.click("Transférer")
        self.item(mode)
        if not any(label.startswith(explanation) for label in self.ui()):
            self.click(mode)
            self.labelled(explanation)

    def peer(self, user):
        return self.peers[user]

    def hangup_peers(self):
        for peer in self.peers.values():
            peer.hangup_all()
            peer.drain()

    def peer_log_size(self, user):
        return os.path.getsize(peer_info(user)["LOG"])

    def peer_sdp_since(self, user, offset, needle):
        """True once the peer's log, past OFFSET, holds NEEDLE (its SIP trace includes the SDP)."""
        with open(peer_info(user)["LOG"], "rb") as f:
            f.seek(offset)
            return needle.encode() in f.read()

    def back_to_dialer(self):
        self.item("Appeler (Ligne 1)", seconds=30)

    # -- the walk-through ----------------------------------------------------------

    def test_calls_from_the_window(self):
        self.start_program()
        try:
            self.window = wait_until("the main window", self.main_window, seconds=30)
            run("xdotool", "windowactivate", "--sync", self.window)
            self.back_to_dialer()
            subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", PHONE, "20"], check=True,
                           stdout=subprocess.DEVNULL)
            self.step_0_a_call_rings_while_a_link_is_fetched()
            self.step_1_incoming_rings_and_is_answered()
            self.step_2_second_call_waits_and_is_declined()
            self.step_3_blind_transfer()
            self.step_4_dialled_call_mute_hold_dtmf_history()
            self.step_5_attended_transfer()
            self.step_6_merge_into_a_conference()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_0_a_call_rings_while_a_link_is_fetched(self):
        """A provisioning server that answers after 5 s: meanwhile the window keeps
        taking the engine's events, so a call rings at once, while the button
        still shows the fetch in flight."""
        self.server.serve("/p/slow", provisioning_xml("4185550199", ha1="0" * 32))
        self.server.routes["/p/slow"]["delay_ms"] = 5000
        self.server._write()
        self.click(self.labelled("Paramètres & Sonneries"))
        self.scroll_into_view("Activer la Ligne 2")
        self.type_into("##extra_line_input", self.server.link("/p/slow"))
        caller = self.peer("102")
        self.click("Activer la Ligne 2")
        self.item("Connexion…", seconds=10)
        caller.cmd("dial", f"sip:{PHONE}@{DOMAIN}")

        def ringing_before_the_line():
            # The call takes the central area; the side panel shows whether the
            # fetched line has arrived yet.
            ui = self.ui()
            if any(label.startswith("L2 · 4185550199") for label in ui):
                raise AssertionError("the link was answered before the call rang")
            return "APPEL ENTRANT SÉCURISÉ — LIGNE 1 (TLS + SRTP)" in ui

        wait_until("the incoming call while the link is still being fetched", ringing_before_the_line,
                   seconds=10)
        self.shot("0-call-while-provisioning.png")
        caller.hangup_all()
        caller.drain()
        self.labelled("L2 · 4185550199", seconds=20)  # the fetched line, once the server answered
        self.click(self.labelled("Clavier & Appel"))
        self.back_to_dialer()

    def step_1_incoming_rings_and_is_answered(self):
        self.shot("0-dialer.png")
        caller = self.peer("102")
        start = self.speaker.size()
        caller.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
        self.item("APPEL ENTRANT SÉCURISÉ — LIGNE 1 (TLS + SRTP)")
        self.item("Répondre")
        self.assertEqual(len(wait_until("the mini call window", self.mini_windows)), 1)

        def notified():
            try:
                with open(self.notifications, encoding="utf-8") as f:
                    return [json.loads(line) for line in f if line.strip()]
            except FileNotFoundError:
                return None

        note = wait_until("the incoming-call notification", notified)[-1]
        self.assertEqual(note["summary"], "📞 Norvo Télécom — Appel entrant")
        self.assertIn("102", note["body"])
        self.assertTrue(note["body"].endswith(" vous appelle sur votre poste."), note["body"])
        # Nothing else plays before the answer: whatever is loud is the ringtone.
        level = wait_until("the ringtone on the speaker", lambda: self.speaker.loud_since(start), seconds=15)
        print(f"\nringtone: loudest 20 ms at RMS {level:.0f}", file=sys.stderr)
        self.shot("1-incoming.png")

        self.click("Répondre")
        caller.wait("CALL_ESTABLISHED", timeout=10)
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        self.shot("2-answered.png")

    def mini_window_shows(self, left, right, png):
        """The mini call window painted with these colours under its two buttons."""
        def painted():
            windows = self.mini_windows()
            if len(windows) != 1:
                return None
            shot = Shot(windows[0], os.path.join(self.artefacts, png))
            return windows[0] if shot.near(20, 60, left, 2) and shot.near(290, 60, right, 2) else None
        return wait_until(f"the mini window painted {left} / {right}", painted, seconds=15, step=0.2)

    def step_2_second_call_waits_and_is_declined(self):
        green, red, blue = (22, 163, 74), (220, 38, 38), (0, 174, 229)
        second = self.peer("101")
        second.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
        banner = self.labelled("APPEL EN ATTENTE — LIGNE 1##")
        call_id = banner.split("##", 1)[1]
        self.item(f"Répondre et mettre en attente##{call_id}")
        self.shot("3-waiting-banner.png")
        # The waiting call takes the mini window; its "✖ Refuser" declines that
        # call, and the window comes back to the call in progress.
        mini = self.mini_window_shows(green, red, "3-mini-window-waiting-call.png")
        run("xdotool", "mousemove", "--window", mini, "220", "72", "click", "1")
        second.wait("CALL_CLOSED", timeout=10)
        self.gone(banner)
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        self.mini_window_shows(red, blue, "3-mini-window-back-to-the-call.png")
        second.drain()

    def step_3_blind_transfer(self):
        transferee, target = self.peer("102"), self.peer("101")
        self.transfer_mode("Direct (Aveugle)", "L'appel part tout de suite")
        self.type_into("##transfer_target", "101")
        self.shot("4-blind-transfer.png")
        self.click("Transférer##panneau")
        refer = transferee.wait("TRANSFER", timeout=10)
        self.assertIn(f"sip:101@{DOMAIN}", refer["param"])
        call = target.wait("CALL_ESTABLISHED", timeout=10)
        self.assertIn(f"sip:102@{DOMAIN}", json.dumps(call), "the third party is called by the transferee")
        self.back_to_dialer()
        self.hangup_peers()

    def step_4_dialled_call_mute_hold_dtmf_history(self):
        far = self.peer("101")
        heard = PeerRecording("101")
        self.dial("1-0 1", "101")
        far.wait("CALL_ESTABLISHED", timeout=10)
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        subtitle = self.labelled("Durée ")
        self.assertIn("G722", subtitle)
        self.shot("5-dialled.png")

        wait_until("the phone's microphone at the far end", lambda: heard.hears(MIC_HZ), seconds=15)
        self.click("Sourdine")
        self.item("Micro coupé")
        wait_until("silence at the far end while muted", heard.silent, seconds=15)
        self.shot("6-muted.png")
        self.click("Micro coupé")
        self.item("Sourdine")
        wait_until("the microphone again after unmuting", lambda: heard.hears(MIC_HZ), seconds=15)

        offset = self.peer_log_size("101")
        self.click("Attente")
        self.item("EN ATTENTE — LIGNE 1")
        wait_until("the hold offer at the far end",
                   lambda: self.peer_sdp_since("101", offset, "a=sendonly")
                   or self.peer_sdp_since("101", offset, "a=inactive"))
        self.shot("7-held.png")
        offset = self.peer_log_size("101")
        self.click("Reprendre")
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        # Resuming is judged by the offer only: once baresip 1.0 has taken any hold
        # re-INVITE it rebuilds its player without the recording filter, so its
        # file stops growing for good (its decoder still takes every packet).
        wait_until("the resume offer at the far end", lambda: self.peer_sdp_since("101", offset, "a=sendrecv"))

        far.drain()
        self.click("Clavier DTMF")
        for key in "1#9":
            self.click(f"{key}##dtmf")
            self.assertEqual(far.wait("CALL_DTMF_START", timeout=5)["param"], key)
        # Keys typed on the keyboard, outside any field, are DTMF too.
        run("xdotool", "windowactivate", "--sync", self.window)
        for key in "5*":
            run("xdotool", "type", "--delay", "60", key)
            self.assertEqual(far.wait("CALL_DTMF_START", timeout=5)["param"], key)
        self.shot("8-dtmf.png")

        self.click("Raccrocher et libérer la ligne")
        far.wait("CALL_CLOSED", timeout=10)
        self.back_to_dialer()
        config = os.path.join(self.appdata, "NorvoTelecom", "config.json")

        def first_entry():
            try:
                with open(config, encoding="utf-8") as f:
                    history = json.load(f).get("history", [])
            except (FileNotFoundError, json.JSONDecodeError):
                return None
            return history[0] if history and "101" in history[0].get("peer", "") else None

        entry = wait_until("the call first in the saved history", first_entry)
        self.assertEqual(entry["direction"], "Sortant (Ligne 1)")
        self.assertGreaterEqual(entry["duration_secs"], 1)
        wait_until("the mini call window to be hidden once no call is left",
                   lambda: not self.mini_windows())

    def step_5_attended_transfer(self):
        # baresip has no Replaces: SIPp plays both far ends. 104 must be referred
        # to 105 with the consultation dialog in Replaces.
        held = Sipp("104", "uas_transferee", "REFER_TO_RE=Replaces=[^%]+%3Bto-tag%3D[^%]+%3Bfrom-tag%3D")
        consult = Sipp("105", "uas_answer")
        self.dial("1-0-4", "104")
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)", seconds=20)
        self.transfer_mode("Supervisé", "Votre correspondant est mis en attente pendant que vous parlez")
        self.type_into("##transfer_target", "105")
        self.click("Appeler d'abord")
        self.click("Relier les deux appels", seconds=20)
        self.shot("9-attended.png")
        held_rc, held_out = held.finish()
        consult_rc, consult_out = consult.finish()
        self.assertEqual(held_rc, 0, held_out)
        self.assertEqual(consult_rc, 0, consult_out)
        self.back_to_dialer()

    def step_6_merge_into_a_conference(self):
        first, second = self.peer("101"), self.peer("102")
        hears_second = PeerRecording("102")
        tone_first, tone_second = (float(peer_info(user)["SOURCE"]) for user in ("101", "102"))
        self.dial("1 0 1", "101")
        first.wait("CALL_ESTABLISHED", timeout=10)
        self.item("APPEL EN COURS HD — LIGNE 1 (SRTP ACTIF)")
        self.click("Ajouter un appel")
        self.item("##add_call_target")
        self.type_into("##add_call_target", "102")
        self.click("Appeler##nouvel_appel")
        second.wait("CALL_ESTABLISHED", timeout=10)
        self.click("Fusionner (conférence à 3)", seconds=20)
        self.item("CONFÉRENCE À 3 — SRTP ACTIF")
        self.item("CONFÉRENCE À 3 — PARTICIPANTS")
        # The phone's microphone and 101's tone reach 102 through the phone's mix.
        # 101 was on hold before the merge, and baresip 1.0 records nothing a call
        # hears after a hold re-INVITE (see the resume step), so what 101 hears
        # cannot be judged from its recording.
        wait_until("101's tone and the microphone at 102",
                   lambda: hears_second.hears(tone_first, others=(tone_second,)) and hears_second.hears(MIC_HZ), seconds=15)
        self.shot("10-conference.png")
        self.click("Terminer la conférence (raccrocher tout)")
        first.wait("CALL_CLOSED", timeout=10)
        second.wait("CALL_CLOSED", timeout=10)
        self.back_to_dialer()


if __name__ == "__main__":
    window_driver.main(__file__)
