"""tarel.combine against the program: for the same inputs and arguments, the same bytes."""
import bz2
import gzip
import lzma
import warnings
import zlib

import numpy as np
import pytest

import tarel
from messages import message
from raxis_bytes import parse, sample, write_frame

# (name, file 1 options, file 2 options, c1, c2, dx, dz, pad); options: shape, orders,
# rato, record length, centre, compression.
CASES = [
    ("power of two, big-endian, auto offsets",
     dict(shape=(40, 1100), rato=8.0, centre=(550.0, 20.0)),
     dict(shape=(44, 1150), rato=8.0, centre=(552.4, 21.6)), 1, -1, "auto", "auto", 0),
    ("general, little-endian header and pixels, shifted",
     dict(shape=(30, 700), header_order="little", pixel_order="little", rato=1.5),
     dict(shape=(35, 720), header_order="little", pixel_order="little", rato=1.5), 0.8, -1.3, 3, -2, 5),
    ("ratio one, big header with little pixels, padded records",
     dict(shape=(25, 300), pixel_order="little", rato=1.0),
     dict(shape=(25, 300), pixel_order="little", rato=1.0), 1, 1, -4, 3, 100),
    ("little header with big pixels, records with a tail",
     dict(shape=(20, 1300), header_order="little", pixel_order="big", rato=4.0, record=2 * 1300 + 700),
     dict(shape=(22, 1310), header_order="little", rato=4.0, record=4096), 2, -0.5, 10, 1, 0),
    ("compressed inputs, gzip and xz",
     dict(shape=(30, 1024), rato=2.0, compress="gz"),
     dict(shape=(30, 1024), rato=2.0, compress="xz"), 1, -1, 1, 1, 0),
    ("compressed file 1 in bzip2, orders and ratos differing",
     dict(shape=(18, 500), rato=16.0, compress="bz2"),
     dict(shape=(20, 520), header_order="little", pixel_order="little", rato=3.0), 1.25, 0.75, 0, 0, -7),
]
COMPRESS = {"gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress}


def make(path, rng, shape, compress=None, **options):
    write_frame(path, sample(rng, *shape, options.get("rato", 8.0)), **options)
    if compress:
        path.write_bytes(COMPRESS[compress](path.read_bytes()))
    return str(path)


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_combine_writes_the_programs_bytes(tmp_path, program, case):
    name, options1, options2, c1, c2, dx, dz, pad = case
    rng = np.random.default_rng(zlib.crc32(name.encode()))
    f1 = make(tmp_path / "f1.img", rng, **options1)
    f2 = make(tmp_path / "f2.img", rng, **options2)
    status, out, log = program(f1, c1, f2, c2, dx, dz, pad)
    assert status == 0, log
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        combined = tarel.combine(tarel.read(f1), c1, tarel.read(f2), c2, dx, dz, pad)
    # The program's format notice comes as a warning, when and only when it prints it.
    assert [str(w.message) for w in caught] == [line.strip() for line in out.splitlines()]
    combined.write(tmp_path / "module.img")
    expected = (tmp_path / "program.img").read_bytes()
    assert (tmp_path / "module.img").read_bytes() == expected

    # Read back, the stored values are the lines the program wrote.
    written = parse(expected)
    again = tarel.read(tmp_path / "program.img")
    np.testing.assert_array_equal(again.stored, written["stored"])
    np.testing.assert_array_equal(combined.stored, written["stored"])
    # And written again, they are the program's file once more.
    again.write(tmp_path / "rewritten.img")
    assert (tmp_path / "rewritten.img").read_bytes() == expected
    # Its values survive decoding and encoding: the program writes canonical values only.
    rato1 = options1.get("rato", 8.0)
    if rato1 != 1.0:
        np.testing.assert_array_equal(tarel.Frame.from_intensities(again, again.intensities()).stored, again.stored)


# Coefficients the program reads as infinite (strtod overflows): Python's infinities and
# ints beyond a double's range, each beside the text the program is given for it.
HUGE = 10**400
INFINITE = [
    ("+inf and 1", float("inf"), "1e999", 1, "1"),
    ("1 and -inf", 1, "1", -np.inf, "-1e999"),
    ("an int beyond a double and -1", HUGE, str(HUGE), -1, "-1"),
    ("-inf and an int beyond a double below zero", float("-inf"), "-1e999", -HUGE, str(-HUGE)),
]


@pytest.mark.parametrize("c1,text1,c2,text2", [c[1:] for c in INFINITE], ids=[c[0] for c in INFINITE])
def test_infinite_coefficients_as_the_program_reads_them(tmp_path, program, c1, text1, c2, text2):
    rng = np.random.default_rng(8)
    f1 = make(tmp_path / "f1.img", rng, shape=(12, 300))
    f2 = make(tmp_path / "f2.img", rng, shape=(12, 300))
    status, _, log = program(f1, text1, f2, text2, 0, 0, 0)
    assert status == 0, log
    tarel.combine(tarel.read(f1), c1, tarel.read(f2), c2, 0, 0, 0).write(tmp_path / "module.img")
    assert (tmp_path / "module.img").read_bytes() == (tmp_path / "program.img").read_bytes()


def test_refusals_are_the_programs_messages(tmp_path, program):
    rng = np.random.default_rng(5)
    f1 = make(tmp_path / "f1.img", rng, shape=(10, 300), centre=(5.0, 5.0))
    f2 = make(tmp_path / "f2.img", rng, shape=(12, 310), centre=(6.0, 4.0))
    other = make(tmp_path / "other.img", rng, shape=(10, 300), pixel_size=(0.05, 0.05))
    outside = make(tmp_path / "outside.img", rng, shape=(10, 300), centre=(400.0, 5.0))
    frames = {p: tarel.read(p) for p in (f1, f2, other, outside)}
    cases = [
        ((f1, 1, other, -1, 0, 0, 0), message("pixelSize").strip()),
        ((f1, 1, f2, -1, 310, 0, 0), message("invalid").strip()),
        ((f1, 1, f2, -1, 0, -10, 0), message("invalid").strip()),
        ((f1, 1, f2, -1, "auto", 0, 0), message("invalid").strip()),
        ((f1, 1, outside, -1, "auto", "auto", 0), message("centres").strip()),
    ]
    for (a, c1, b, c2, dx, dz, pad), expected in cases:
        status, _, log = program(a, c1, b, c2, dx, dz, pad)
        assert status == 1 and log.splitlines()[1] == " " + expected
        with pytest.raises(tarel.RunError) as refused:
            tarel.combine(frames[a], c1, frames[b], c2, dx, dz, pad)
        assert str(refused.value) == expected
