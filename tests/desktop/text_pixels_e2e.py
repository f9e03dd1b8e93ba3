#!/usr/bin/python3
"""Wrapped text on the real OpenGL renderer: runs text_pixels_probe on a private
Xvfb; at scales 1, 1.25, 1.5 and 2 the second line of a wrapped text must match,
pixel for pixel, the same line drawn alone at a whole-pixel position. The
probe's screenshots go to ARTEFACT_DIR.

    text_pixels_e2e.py PROBE ARTEFACT_DIR [unittest arguments]
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import Processes  # noqa: E402

PROBE = None
ARTEFACTS = None


class TextPixelsTest(unittest.TestCase):
    def setUp(self):
        self.procs = Processes()
        self.addCleanup(self.procs.stop_all)
        work = tempfile.mkdtemp(prefix="text-pixels-")
        read_fd, write_fd = os.pipe()
        self.procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                         pass_fds=(write_fd,), stderr=self.procs.log(os.path.join(work, "xvfb.log")))
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.display = ":" + pipe.readline().strip()
        self.assertNotEqual(self.display, ":", "Xvfb did not start")

    def test_wrapped_lines_lose_no_rows_at_any_scale(self):
        result = subprocess.run([PROBE, ARTEFACTS], env=dict(os.environ, DISPLAY=self.display),
                                capture_output=True, text=True, timeout=60)
        print(result.stdout, result.stderr, end="")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for scale in ("1.00", "1.25", "1.50", "2.00"):
            self.assertTrue(os.path.exists(os.path.join(ARTEFACTS, f"wrapped-text-{scale}.png")))


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv[1])
    ARTEFACTS = os.path.abspath(sys.argv[2])
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
