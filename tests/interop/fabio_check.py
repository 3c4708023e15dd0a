"""tarel's output read back by an independent R-AXIS reader (fabio).

fabio reads big-endian, standard-layout files whose records are exactly two bytes per
pixel, taking the pixels from the end of the file; inputs here are made so, with widths
above 1024. Expected intensities come from the combination rule written out in
raxis_reference.py, not from tarel. Where fabio decodes marked values differently (it
truncates m * rato and scales marked values at rato 1 too), the known difference is
asserted pixel by pixel.

Usage: fabio_check.py TAREL RAXIS_FRAMES
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import fabio
import numpy as np

from raxis_reference import combine, decode, stored_lines

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from messages import message  # noqa: E402
from raxis_bytes import sample_counts, write_frame  # noqa: E402

TAREL = RAXIS_FRAMES = None
SUCCESS = message("success")


class Interop(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tarel-interop-")
        self.addCleanup(self.dir.cleanup)
        self.rng = np.random.default_rng(7001)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tarel(self, f1, c1, f2, c2, dx, dz, pad, out="out.img"):
        before = time.strftime("%Y-%m-%d")
        done = subprocess.run([TAREL, "-rax", f1, str(c1), f2, str(c2), str(dx), str(dz), str(pad), out, "log"],
                              cwd=self.dir.name, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.stamps = {"tarel/" + before, "tarel/" + time.strftime("%Y-%m-%d")}
        with open(self.path("log")) as log:
            return done, log.read()

    def check_header(self, image, width, height, rato, memo, centre, pixel_size=0.1):
        h = image.header
        self.assertEqual((h["X Pixels"], h["Y Pixels"]), (width, height))
        self.assertEqual(h["Record Length"], 2 * width)
        as_float = struct.unpack(">f", struct.pack(">f", pixel_size))[0]
        self.assertEqual((h["X Pixel Length"], h["Y Pixel Length"]), (as_float, as_float))
        self.assertEqual(h["Photomultiplier Ratio"], rato)
        text, stamp = h["Memo"].rstrip(b"\0").decode("ascii").rsplit(",", 1)
        self.assertEqual(text, memo)
        self.assertIn(stamp, self.stamps)
        self.assertEqual((h["Direct beam X position"], h["Direct beam Y position"]), centre)

    def test_power_of_two_ratio_reads_exactly(self):
        a = sample_counts(self.rng, 40, 1500, 0.05, 32767)
        b = sample_counts(self.rng, 44, 1300, 0.05, 32767)
        write_frame(self.path("a.img"), a, rato=8.0, memo=b"frame 12", centre=(700.5, 20.25))
        write_frame(self.path("b.img"), b, rato=8.0)
        done, log = self.run_tarel("a.img", 1, "b.img", -0.5, 3, -2, 10)
        self.assertEqual(done.returncode, 0, log)
        self.assertTrue(log.endswith(SUCCESS))
        expected = combine(a, 8.0, b, 8.0, 1.0, -0.5, 3, -2, 10)
        np.testing.assert_array_equal(stored_lines(self.path("out.img"), 1500, 40), expected)
        self.assertGreater(((expected & 0x8000) != 0).sum(), 100)  # marked output values are compared too

        image = fabio.open(self.path("out.img"))
        self.check_header(image, 1500, 40, 8.0, "frame 12", (700.5, 20.25))
        np.testing.assert_array_equal(image.data.astype(np.int64), decode(expected, 8.0))

    def test_other_ratio_is_truncated_by_the_reader(self):
        a = sample_counts(self.rng, 30, 1100, 0.1, 32767)
        b = sample_counts(self.rng, 30, 1100, 0.1, 32767)
        write_frame(self.path("a.img"), a, rato=1.5, memo=b"ratio 1.5")
        write_frame(self.path("b.img"), b, rato=1.5)
        done, log = self.run_tarel("a.img", 1, "b.img", 0.25, 0, 1, 0)
        self.assertEqual(done.returncode, 0, log)
        expected = combine(a, 1.5, b, 1.5, 1.0, 0.25, 0, 1, 0)
        np.testing.assert_array_equal(stored_lines(self.path("out.img"), 1100, 30), expected)

        image = fabio.open(self.path("out.img"))
        self.check_header(image, 1100, 30, 1.5, "ratio 1.5", (10.25, 5.75))
        marked = (expected & 0x8000) != 0
        m = expected & 0x7FFF
        read = image.data.astype(np.int64)
        np.testing.assert_array_equal(read[~marked], expected[~marked])
        np.testing.assert_array_equal(read[marked], np.floor(m[marked] * 1.5).astype(np.int64))
        # An odd magnitude times 1.5 ends in .5: tarel's intensity is one more than the reader's.
        odd = marked & (m % 2 == 1)
        self.assertGreater(odd.sum(), 100)
        np.testing.assert_array_equal(decode(expected, 1.5)[odd] - read[odd], 1)

    def test_ratio_one_marked_values_are_scaled_by_the_reader(self):
        # File 1 at rato 1 (its marked values mean 0), file 2 at rato 8 pushing sums past 32767,
        # which tarel stores as 0xFFFF and reads back as 0.
        a = sample_counts(self.rng, 20, 1030, 0.1, 32767)
        b = sample_counts(self.rng, 20, 1030, 0.2, 32767)
        write_frame(self.path("a.img"), a, rato=1.0, memo=b"ratio one")
        write_frame(self.path("b.img"), b, rato=8.0)
        done, log = self.run_tarel("a.img", 1, "b.img", 1, 0, 0, 0)
        self.assertEqual(done.returncode, 0, log)
        self.assertEqual(done.stdout, message("formatNotice"))
        expected = combine(a, 1.0, b, 8.0, 1.0, 1.0, 0, 0, 0)
        np.testing.assert_array_equal(stored_lines(self.path("out.img"), 1030, 20), expected)

        image = fabio.open(self.path("out.img"))
        self.check_header(image, 1030, 20, 1.0, "ratio one", (10.25, 5.75))
        saturated = expected == 0xFFFF
        self.assertGreater(saturated.sum(), 100)
        self.assertTrue((decode(expected, 1.0)[saturated] == 0).all())
        read = image.data.astype(np.int64)
        self.assertTrue((read[saturated] == 32767).all())
        np.testing.assert_array_equal(read[~saturated], expected[~saturated])

    def test_salvaged_output_is_read_with_its_shortened_height(self):
        a = sample_counts(self.rng, 40, 1200, 0.05, 32767)
        b = sample_counts(self.rng, 40, 1200, 0.05, 32767)
        write_frame(self.path("a.img"), a, rato=8.0, memo=b"cut short", centre=(600.0, 30.5))
        write_frame(self.path("b.img"), b, rato=8.0)
        with open(self.path("a.img"), "r+b") as f:  # 25 whole lines and part of the next
            f.truncate(2400 * 26 + 100)
        done, log = self.run_tarel("a.img", 1, "b.img", -1, 0, 0, 0)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(log.endswith(message("tooShort", 1)), log)
        self.assertEqual(done.stdout, message("savedNotice"))

        expected = combine(a[:25], 8.0, b, 8.0, 1.0, -1.0, 0, 0, 0)
        image = fabio.open(self.path("out.img"))
        self.check_header(image, 1200, 25, 8.0, "cut short", (600.0, 24.0))
        np.testing.assert_array_equal(image.data.astype(np.int64), decode(expected, 8.0))

    def test_generated_frame_minus_background_with_auto_offsets(self):
        subprocess.run([RAXIS_FRAMES, "--width", "1100", "--height", "300", "--shift", "-3,2", "frame.img", "bg.img"],
                       cwd=self.dir.name, check=True)
        frame, bg = fabio.open(self.path("frame.img")), fabio.open(self.path("bg.img"))
        cx, cz = frame.header["Direct beam X position"], frame.header["Direct beam Y position"]
        self.assertEqual((bg.header["Direct beam X position"] - cx, bg.header["Direct beam Y position"] - cz), (-3, 2))
        a, b = stored_lines(self.path("frame.img"), 1100, 300), stored_lines(self.path("bg.img"), 1100, 300)
        self.assertGreater(((a & 0x8000) != 0).sum(), 0)

        done, log = self.run_tarel("frame.img", 1, "bg.img", -1, "auto", "auto", 0)
        self.assertEqual(done.returncode, 0, log)
        expected = combine(a, 8.0, b, 8.0, 1.0, -1.0, -3, 2, 0)
        image = fabio.open(self.path("out.img"))
        self.check_header(image, 1100, 300, 8.0, "synthetic frame", (cx, cz))
        np.testing.assert_array_equal(image.data.astype(np.int64), decode(expected, 8.0))


if __name__ == "__main__":
    TAREL, RAXIS_FRAMES = (os.path.abspath(p) for p in sys.argv[1:3])
    sys.argv[1:3] = []
    unittest.main(verbosity=2)
