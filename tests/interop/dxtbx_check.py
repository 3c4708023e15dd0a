"""tarel's output read back by a second independent R-AXIS reader: dxtbx, the image layer of
a crystallographic processing pipeline (Debian's python3-cctbx).

What dxtbx needs of a file, from trying it and from its format class:
- "RAXIS" in the first five bytes (fabio's "R-AXIS" is not it), and a number in the file's
  name (frame_001.img), from which it makes its scan's template.
- The geometry (image size, pixel size, beam centre, distance, wavelength) it reads
  big-endian only when the host-type text at byte 812, once stripped of blanks (not of
  NULs), is one of the two workstation hosts it knows, and little-endian otherwise. The
  project names no such product itself: the test takes a name from dxtbx's own format class
  (known_big_endian_host) and hands it to raxis-frames --host-type.
- The date at byte 256 as YYYY-MM-DD, again stripped of blanks only.
- The pixels it reads big-endian from record 1 on, dropping the tail of longer records; a
  marked value it decodes as its low 15 bits times 32, whatever rato says (asserted here
  pixel by pixel, as the difference it is).

tarel's text clean-up turns the trailing blanks of every text field into NULs, so an output
made from frames that pad those two texts with blanks, as detectors do, is not read at all:
test_output_of_blank_padded_frames shows how. From frames whose texts end without padding
(here they are padded in front, which the clean-up keeps), dxtbx reads the output whole.

The check names dxtbx's own class, FormatRAXIS, rather than asking dxtbx.load: where tarel's
Python package is installed, dxtbx.load chooses the package's format class for these files.

Usage: dxtbx_check.py TAREL RAXIS_FRAMES
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from dxtbx.format.FormatRAXIS import FormatRAXIS
import numpy as np

from raxis_reference import combine, stored_lines

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from messages import message  # noqa: E402
from raxis_bytes import sample_counts, write_frame  # noqa: E402

TAREL = RAXIS_FRAMES = None


def known_big_endian_host():
    """The first host-type text that dxtbx's R-AXIS class compares byte 812 with."""
    import inspect
    import re
    from dxtbx.format.FormatRAXIS import RAXISHelper
    source = inspect.getsource(RAXISHelper._start)
    names = re.findall(r'b"([A-Za-z0-9]{1,10})"', source)
    if not names:
        raise AssertionError("dxtbx no longer names the hosts it reads as big-endian in RAXISHelper._start")
    return names[0].encode()


SUCCESS = message("success")
DXTBX_RATIO = 32


def as_float32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


def header_values(path):
    """What the program wrote into a big-endian header, read by offset."""
    with open(path, "rb") as f:
        h = f.read(1024)
    width, height, xsize, zsize, record = struct.unpack_from(">iiffi", h, 768)
    return {
        "image size": (width, height),
        "pixel size": (xsize, zsize),
        "beam centre": struct.unpack_from(">ff", h, 540),
        "distance": struct.unpack_from(">f", h, 344)[0],
        "wavelength": struct.unpack_from(">f", h, 292)[0],
        "record length": record,
    }


def pixels(path):
    """Stored values of a big-endian file whose records may be longer than its lines."""
    v = header_values(path)
    width, height = v["image size"]
    record = v["record length"]
    raw = np.fromfile(path, dtype=">u2", offset=record, count=height * record // 2)
    return raw.reshape(height, record // 2)[:, :width].astype(np.int64)


class Dxtbx(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="tarel-dxtbx-")
        self.addCleanup(self.dir.cleanup)
        self.rng = np.random.default_rng(7002)

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_tarel(self, f1, c1, f2, c2, dx, dz, pad, out):
        done = subprocess.run([TAREL, "-rax", f1, str(c1), f2, str(c2), str(dx), str(dz), str(pad), out, "log"],
                              cwd=self.dir.name, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        with open(self.path("log")) as log:
            text = log.read()
        self.assertEqual(done.returncode, 0, text)
        self.assertTrue(text.endswith(SUCCESS), text)

    def assert_read_whole(self, name):
        """dxtbx's geometry is the header's and its pixels are the stored values, marked
        ones decoded with its fixed ratio. Returns the count of marked values."""
        path = self.path(name)
        image = FormatRAXIS(path)
        want = header_values(path)
        detector, beam = image.get_detector()[0], image.get_beam()
        self.assertEqual(detector.get_image_size(), want["image size"])
        self.assertEqual(detector.get_pixel_size(), want["pixel size"])
        self.assertAlmostEqual(detector.get_distance(), want["distance"], places=9)
        np.testing.assert_allclose(detector.get_beam_centre_px(beam.get_s0()), want["beam centre"], rtol=1e-12)
        self.assertEqual(beam.get_wavelength(), want["wavelength"])

        stored = pixels(path)
        read = image.get_raw_data().as_numpy_array().astype(np.int64)
        self.assertEqual(read.shape, stored.shape)
        marked = (stored & 0x8000) != 0
        np.testing.assert_array_equal(read[~marked], stored[~marked])
        np.testing.assert_array_equal(read[marked], (stored[marked] & 0x7FFF) * DXTBX_RATIO)
        return int(marked.sum())

    def test_output_of_frames_whose_texts_survive_the_clean_up(self):
        texts = [(0, b"RAXIS     "), (256, b"  2024-05-17"), (812, known_big_endian_host().rjust(10))]
        acquisition = [(292, struct.pack(">f", 0.9793)), (344, struct.pack(">f", 120.5)),
                       (520, struct.pack(">fff", 0.0, 0.0, 1.0)), (536, struct.pack(">f", 0.5))]
        # rato of files 1 and 2, c1, c2, dx, dz, pad, and file 1's size (file 2 is 4 x 6 larger).
        cases = [
            (8.0, 8.0, 1.0, -0.5, 3, -2, 10, 1500, 40),
            (1.5, 1.5, 1.0, 0.25, 0, 1, 0, 1100, 30),
            (1.0, 8.0, 1.0, 1.0, 0, 0, 0, 1030, 20),  # sums past 32767 saturate at rato 1
        ]
        for n, (rato_a, rato_b, c1, c2, dx, dz, pad, width, height) in enumerate(cases):
            with self.subTest(rato=rato_a, c2=c2):
                a = sample_counts(self.rng, height, width, 0.05, 32767)
                b = sample_counts(self.rng, height + 6, width + 4, 0.2, 32767)
                names = [f"a{n}_001.img", f"b{n}_001.img", f"out{n}_001.img"]
                write_frame(self.path(names[0]), a, rato=rato_a, centre=(width / 2 + 0.25, 7.75),
                            texts=texts + acquisition)
                write_frame(self.path(names[1]), b, rato=rato_b, texts=texts + acquisition)
                self.run_tarel(names[0], c1, names[1], c2, dx, dz, pad, names[2])
                expected = combine(a, rato_a, b, rato_b, c1, c2, dx, dz, pad)
                np.testing.assert_array_equal(stored_lines(self.path(names[2]), width, height), expected)

                self.assertEqual(header_values(self.path(names[2]))["wavelength"], as_float32(0.9793))
                self.assertEqual(header_values(self.path(names[2]))["distance"], 120.5)
                self.assertGreater(self.assert_read_whole(names[2]), 20)

    def test_output_of_blank_padded_frames(self):
        host_name = known_big_endian_host()
        subprocess.run([RAXIS_FRAMES, "--instrument", "RAXIS", "--host-type", host_name.decode(), "--width", "1100",
                        "--height", "300", "--shift", "-3,2", "frame_001.img", "bg_001.img"],
                       cwd=self.dir.name, check=True)
        # The frames themselves are read whole.
        for name in ("frame_001.img", "bg_001.img"):
            with self.subTest(input=name):
                self.assert_read_whole(name)
        self.run_tarel("frame_001.img", 1, "bg_001.img", -1, "auto", "auto", 0, "out_001.img")
        out = self.path("out_001.img")
        with open(out, "rb") as f:
            header = bytearray(f.read(2048))
        host, date = header[812:822], header[256:268]
        self.assertEqual(bytes(host), host_name + bytes(10 - len(host_name)))
        self.assertRegex(bytes(date), rb"^\d{4}-\d\d-\d\d\0\0$")

        # The host-type text is no longer the host's name once stripped of blanks: the header is taken
        # as little-endian, and its byte-swapped geometry does not load.
        as_read = FormatRAXIS.__new__(FormatRAXIS)
        as_read._image_file = out
        as_read._start()
        self.assertEqual(as_read._f, "<f")
        with self.assertRaises(Exception):
            FormatRAXIS(out)

        # With the host-type text's blanks put back, the NULs after the date stop it.
        def copy_with_blanks(name, fields):
            shutil.copyfile(out, self.path(name))
            with open(self.path(name), "r+b") as f:
                for offset, length in fields:
                    f.seek(offset)
                    f.write(bytes(header[offset:offset + length]).rstrip(b"\0").ljust(length))
            return name

        with self.assertRaises(ValueError):
            FormatRAXIS(self.path(copy_with_blanks("host_001.img", [(812, 10)])))
        # With both, dxtbx reads the output whole: nothing else stands in its way.
        self.assertGreater(self.assert_read_whole(copy_with_blanks("both_001.img", [(812, 10), (256, 12)])), 0)


if __name__ == "__main__":
    TAREL, RAXIS_FRAMES = (os.path.abspath(p) for p in sys.argv[1:3])
    sys.argv[1:3] = []
    unittest.main(verbosity=2)
