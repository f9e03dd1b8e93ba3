#!/usr/bin/python3
"""End-to-end runs of the program's headless smoke test and device listing on
the SIP bench. Run inside tests/bench/with-bench.sh; the program's path is the
first argument, further arguments go to unittest (e.g. -k incoming)."""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BENCH = os.environ["NORVO_BENCH_DIR"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "support", "http_server.py")
PROGRAM = None
PHONE = "100"
DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]


def provisioning_xml(user=PHONE, ha1=None, proxy=None, name="Poste test"):
    ha1 = ha1 or os.environ[f"NORVO_BENCH_USER_{user}_HA1"]
    proxy = proxy or os.environ["NORVO_BENCH_PROXY"]
    return (f'<?xml version="1.0"?>\n<provision>\n<section name="auth_info_0">\n'
            f'<entry name="username">{user}</entry>\n<entry name="domain">{DOMAIN}</entry>\n'
            f'<entry name="ha1">{ha1}</entry>\n</section>\n<section name="proxy_0">\n'
            f'<entry name="reg_identity">&quot;{name}&quot; &lt;sip:{user}@{DOMAIN}&gt;</entry>\n'
            f'<entry name="reg_proxy">&lt;{proxy}&gt;</entry>\n</section>\n</provision>\n')


class ProvisioningServer:
    """The provider's provisioning host: tests/support/http_server.py over TLS with
    the bench's certificate."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="smoke-prov-", dir=os.environ["NORVO_BENCH_RUN"])
        self.routes = {}
        self._write()
        pki = os.path.join(os.environ["NORVO_BENCH_RUN"], "pki")
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", SERVER, "--port-file", port_file, "--routes", self._path(),
             "--log", os.path.join(self.dir, "log"), "--cert", os.path.join(pki, "server.crt"),
             "--key", os.path.join(pki, "server.key")])
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise RuntimeError("provisioning server did not start")
            time.sleep(0.02)
        with open(port_file) as f:
            self.port = int(f.read().strip())

    def _path(self):
        return os.path.join(self.dir, "routes.json")

    def _write(self):
        with open(self._path() + ".tmp", "w") as f:
            json.dump(self.routes, f)
        os.replace(self._path() + ".tmp", self._path())

    def serve(self, path, body, status=200):
        self.routes[path] = {"status": status, "body": body}
        self._write()

    def link(self, path):
        return f"provlinkbs://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_phone(*args, timeout=90):
    env = dict(os.environ, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"])
    return subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True, timeout=timeout)


def wait_registered(user, seconds=15):
    subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", user, str(seconds)], check=True,
                   stdout=subprocess.DEVNULL)


class Sipp:
    """A SIPp far end bound to USER's address for one call (tests/bench/sipp.sh)."""

    def __init__(self, user, scenario, *variables):
        args = [os.path.join(BENCH, "sipp.sh"), "--as", user, "--bind", "--timeout", "60"]
        for v in variables:
            args += ["--var", v]
        self.proc = subprocess.Popen(args + [scenario], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        wait_registered(user)

    def finish(self):
        try:
            out, _ = self.proc.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, _ = self.proc.communicate()
        return self.proc.returncode, out


class SmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ProvisioningServer()
        cls.server.serve("/p/100", provisioning_xml())
        cls.server.serve("/p/bad-ha1", provisioning_xml(ha1="0" * 32))
        cls.server.serve("/p/absent", provisioning_xml(proxy="sip:pbx.absent.example;transport=tls"))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def assertRan(self, result, status):
        self.assertEqual(result.returncode, status, f"stdout:\n{result.stdout}\nstderr:\n{result.stderr}")

    def test_provisioning_link_only_registers_and_succeeds(self):
        r = run_phone("--smoke-test", "--provision", "  " + self.server.link("/p/100") + " ")
        self.assertRan(r, 0)
        self.assertTrue(r.stdout.startswith("[smoke] Lecture du lien d'approvisionnement...\n"
                                            "[smoke] Ligne 1 décodée : 100@127.0.0.1 (nom='Poste test', "
                                            "proxy='sip:127.0.0.1:5061;transport=tls')\n"), r.stdout)
        self.assertIn('[smoke] Événement SIP : Registered { line: 0, msg: "', r.stdout)
        self.assertTrue(r.stdout.endswith("[smoke] Test SIP Windows terminé avec succès !\n"))
        self.assertNotIn("CallOutgoing", r.stdout)

    def test_dial_sends_dtmf_then_hangs_up(self):
        with Peer.for_user("101") as peer:
            peer.drain()
            r = run_phone("--smoke-test", "--provision", self.server.link("/p/100"), "--dial", "1-0-1",
                          "--dtmf", "12#")
            self.assertRan(r, 0)
            keys = [peer.wait("CALL_DTMF_START", timeout=5)["param"] for _ in range(3)]
        self.assertEqual(keys, ["1", "2", "#"])
        self.assertIn("[smoke] Appel sortant vers 101...\n", r.stdout)
        self.assertIn("[smoke] Appel établi avec sip:101@127.0.0.1 [Ligne 1 · G722 · SRTP]\n", r.stdout)
        self.assertIn('MediaEncrypted { info: "AES_CM_128_HMAC_SHA1_80" }', r.stdout)
        for key in "12#":
            self.assertIn(f"[smoke] Touche DTMF {key}\n", r.stdout)
        self.assertIn("[smoke] Raccrochage après 3 s d'audio chiffré...\n", r.stdout)

    def test_wait_incoming_answers_a_call(self):
        with Peer.for_user("102") as peer:
            peer.drain()
            proc = subprocess.Popen([PROGRAM, "--wait-incoming", "--provision", self.server.link("/p/100")],
                                    env=dict(os.environ, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"]),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                wait_registered(PHONE)
                peer.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
                peer.wait("CALL_ESTABLISHED", timeout=10)
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertIn("[smoke] Appel entrant de sip:102@127.0.0.1 (", out)
        self.assertIn(") -> réponse automatique\n", out)
        self.assertIn("[smoke] Test SIP Windows terminé avec succès !\n", out)

    def test_wrong_credentials_end_with_status_2(self):
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/bad-ha1"))
        self.assertRan(r, 2)
        self.assertIn("[smoke] ÉCHEC ENREGISTREMENT : ", r.stderr)

    def test_absent_registrar_ends_with_status_1(self):
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/absent"))
        self.assertRan(r, 1)
        self.assertEqual(r.stderr, "[smoke] Délai dépassé sans enregistrement SIP\n")

    def test_start_failures(self):
        r = run_phone("--smoke-test", "--dial", "101")
        self.assertNotEqual(r.returncode, 0)
        self.assertEqual(r.stderr, "--provision <lien> requis pour --smoke-test\n")
        self.assertEqual(r.stdout, "")

        r = run_phone("--smoke-test", "--provision", "https://127.0.0.1:1/p/100")
        self.assertNotEqual(r.returncode, 0)
        self.assertTrue(r.stderr.startswith("Échec du décodage du lien d'approvisionnement : Impossible de "
                                            "joindre le serveur de configuration : "), r.stderr)

        self.server.serve("/p/gone", "", status=404)
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/gone"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("404", r.stderr)

    def test_attended_transfer_joins_the_far_ends(self):
        # 104 must be referred to 105 with the consultation dialog in Replaces.
        held = Sipp("104", "uas_transferee", "REFER_TO_RE=Replaces=[^%]+%3Bto-tag%3D[^%]+%3Bfrom-tag%3D")
        consult = Sipp("105", "uas_answer")
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/100"), "--dial", "104",
                      "--second", "105", "--finish", "connect")
        held_rc, held_out = held.finish()
        consult_rc, consult_out = consult.finish()
        self.assertRan(r, 0)
        self.assertEqual(held_rc, 0, held_out)
        self.assertEqual(consult_rc, 0, consult_out)
        first, second = [line.split("CallEstablished { call: \"")[1].split("\"")[0]
                         for line in r.stdout.splitlines() if "Événement SIP : CallEstablished" in line]
        self.assertIn(f"[smoke] Double appel : attente de {first} puis appel vers 105\n", r.stdout)
        self.assertIn(f"[smoke] Transfert supervisé : relier {first} (en attente) à {second}\n", r.stdout)
        self.assertIn(f"[smoke] Appel {first} terminé : ", r.stdout)
        self.assertIn(f"[smoke] Appel {second} terminé : ", r.stdout)

    def test_refused_refer_ends_with_status_3(self):
        held = Sipp("104", "uas_refer_603")
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/100"), "--dial", "104",
                      "--second", "101", "--finish", "connect")
        held_rc, held_out = held.finish()
        self.assertRan(r, 3)
        self.assertIn("[smoke] TRANSFERT REFUSÉ : ", r.stderr, r.stdout + held_out)

    def test_merge_makes_a_conference_then_hangs_up_all(self):
        r = run_phone("--smoke-test", "--provision", self.server.link("/p/100"), "--dial", "101",
                      "--second", "102", "--finish", "merge")
        self.assertRan(r, 0)
        self.assertIn("[smoke] Conférence à 3 : fusion de 2 appels\n", r.stdout)
        self.assertIn("[smoke] Fin de la conférence : raccrocher tout\n", r.stdout)
        self.assertEqual(r.stdout.count(" terminé : "), 2, r.stdout)

    def test_list_audio_shows_the_null_devices(self):
        for args in (["--list-audio"], ["--smoke-test", "--list-audio"], ["--list-audio", "--smoke-test"]):
            r = run_phone(*args)
            self.assertRan(r, 0)
            self.assertIn("[audio] sortie : Norvo Test Speaker (norvo_spk)\n", r.stdout)
            self.assertIn("[audio] sortie : Norvo Test Headset (norvo_spk2)\n", r.stdout)
            self.assertIn("[audio] micro : Norvo Test Microphone (norvo_mic)\n", r.stdout)
            self.assertNotIn("monitor", r.stdout)
            lines = r.stdout.splitlines()
            self.assertTrue(all(l.startswith("[audio] sortie : ") for l in lines[:2]))
            self.assertTrue(lines[-1].startswith("[audio] micro : "))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
