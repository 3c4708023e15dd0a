"""Frames made byte by byte here, read back field by field and pixel by pixel; round trips;
an independent reader (fabio) on what write makes."""
import numpy as np
import pytest

import tarel
from raxis_bytes import parse, record_length, sample, write_frame
from raxis_reference import decode  # the decoding rule written out independently of tarel

LAYOUTS = [("big", "big"), ("big", "little"), ("little", "little"), ("little", "big")]
RATOS = [1.0, 8.0, 1.5]


@pytest.mark.parametrize("header_order,pixel_order", LAYOUTS)
@pytest.mark.parametrize("rato", RATOS)
def test_fields_and_pixels_as_written(tmp_path, header_order, pixel_order, rato):
    rng = np.random.default_rng(11)
    stored = sample(rng, 7, 90, rato)
    stored[0, :4] = [0x8000 | 1, 0x8000 | 32767, 0xFFFF, 32767]  # marked, largest marked, saturated
    texts = ((20, b"lysozyme  "), (256, b"2026-12-25  "), (812, b"\xe9host"))
    numbers = ((292, "f", 1.5418), (344, "f", 120.5), (532, "i", 17), (448, "i", 300))
    write_frame(tmp_path / "f.img", stored, header_order=header_order, pixel_order=pixel_order, rato=rato,
                record=2048 + 6, texts=texts, numbers=numbers)
    frame = tarel.read(tmp_path / "f.img")
    assert (frame.width, frame.height, frame.rato) == (90, 7, rato)
    assert frame.largest_value == {1.0: 32767, 8.0: 262136, 1.5: 49151}[rato]
    assert (frame.header_byte_order, frame.pixel_byte_order) == (header_order, pixel_order)
    h = frame.header
    assert h["crystal_name"] == "lysozyme"      # trailing blanks cleaned to NULs, NULs dropped
    assert h["date"] == "2026-12-25"
    assert h["host_type"] == "\xe9host"         # each byte the character of that code
    assert h["instrument_type"] == "R-AXIS"
    assert h["wavelength_angstrom"] == 1.5418 and h["crystal_to_detector_distance_mm"] == 120.5
    assert h["frame_number"] == 17
    assert h["camera_type_code"] == 0           # out of range: cleared, as the program does
    assert (h["x_pixels"], h["z_pixels"], h["record_length_bytes"], h["record_count"]) == (90, 7, 2054, 7)
    assert (h["direct_beam_x_pixels"], h["direct_beam_z_pixels"]) == (10.25, 5.75)
    assert h["x_pixel_size_mm"] == 0.1 and h["rato"] == rato
    assert all(isinstance(v, (int, float, str)) for v in h.values())

    assert frame.stored.dtype == np.uint16 and frame.stored.shape == (7, 90)
    assert frame.stored.dtype.byteorder in "=|"
    np.testing.assert_array_equal(frame.stored, stored)
    values = frame.intensities()
    assert values.dtype == np.int32
    np.testing.assert_array_equal(values, decode(stored, rato))
    with pytest.raises(ValueError):
        frame.stored[0, 0] = 1  # read-only: header and pixels stay together


# Every way numpy offers to change an array's values in place, or to get one that may.
def _through_views(stored):
    yield "setflags", lambda: stored.setflags(write=True)
    yield "flags.writeable", lambda: setattr(stored.flags, "writeable", True)
    view = stored.view()
    yield "a view's setflags", lambda: view.setflags(write=True)
    over = np.ndarray(stored.shape, stored.dtype, buffer=stored)
    yield "an array over its buffer", lambda: over.setflags(write=True)
    strided = np.lib.stride_tricks.as_strided(stored)
    yield "as_strided", lambda: strided.setflags(write=True)
    yield "item", lambda: stored.__setitem__((0, 0), 1)
    yield "fill", lambda: stored.fill(1)
    yield "byteswap in place", lambda: stored.byteswap(inplace=True)
    yield "sort", lambda: stored.sort()
    yield "out=", lambda: np.add(stored, 1, out=stored)
    yield "copyto", lambda: np.copyto(stored, 1)


def test_a_frames_stored_values_cannot_be_changed(tmp_path):
    values = sample(np.random.default_rng(5), 6, 50, 8.0)
    write_frame(tmp_path / "f.img", values)
    read = tarel.read(tmp_path / "f.img")
    for made in (read, tarel.combine(read, 1, read, 0, 0, 0, 0),
                 tarel.Frame.from_intensities(read, read.intensities())):
        stored = made.stored
        for route, change in _through_views(stored):
            with pytest.raises(ValueError):
                change()
            assert stored.flags.writeable is False, route
        assert memoryview(stored).readonly
        with pytest.raises(TypeError):
            memoryview(stored.base)  # what the array lies in offers no buffer of its own
        stored.shape = (50, 6)  # a reshape in place reaches the array given out, not the frame
        assert made.stored.shape == (6, 50)
        np.testing.assert_array_equal(made.stored, values)
    read.write(tmp_path / "out.img")
    # An array given out keeps its frame: this one outlives the frame made for it.
    np.testing.assert_array_equal(tarel.read(tmp_path / "out.img").stored, values)


def test_header_keys_are_raxis_infos(tmp_path, build):
    import json
    import os
    import subprocess
    # Texts with a NUL inside are cut there, as raxis-info cuts them.
    write_frame(tmp_path / "f.img", np.zeros((3, 1100), np.uint16),
                texts=((20, b"lyso\0zyme"), (812, b"\xe9h\0\0st  ")))
    info = subprocess.run([os.path.join(build, "tools", "raxis-info"), "--json", str(tmp_path / "f.img")],
                          capture_output=True, text=True, check=True)
    expected = json.loads(info.stdout)["header"]
    header = tarel.read(tmp_path / "f.img").header
    assert list(header) == list(expected)
    assert header == expected
    assert (header["crystal_name"], header["host_type"]) == ("lyso", "\xe9h")


@pytest.mark.parametrize("rato", RATOS + [4.0, 32768.0, 2.75])
def test_intensities_encode_back_to_the_stored_values(tmp_path, rato):
    # Every value the encoder can make, for each class: encoded, decoded, encoded again.
    rng = np.random.default_rng(3)
    write_frame(tmp_path / "f.img", np.zeros((64, 1024), np.uint16), rato=rato)
    template = tarel.read(tmp_path / "f.img")
    largest = 32767 if rato == 1 else int(np.floor(32767 * rato + 0.5))
    intensities = rng.integers(0, largest, size=(64, 1024))
    # Saturation too, except at rato 1, where a marked value (0xFFFF included) reads as 0.
    intensities[0, :3] = [0, largest - 1, largest if rato != 1 else 0]
    frame = tarel.Frame.from_intensities(template, intensities)
    again = tarel.Frame.from_intensities(frame, frame.intensities())
    np.testing.assert_array_equal(again.stored, frame.stored)


def test_from_intensities_encodes_as_the_program(tmp_path):
    write_frame(tmp_path / "f.img", np.zeros((1, 12), np.uint16), rato=1.5, pixel_order="little")
    template = tarel.read(tmp_path / "f.img")
    given = np.array([[-5, 0, 0.49, 0.5, 32767.4, 32767.5, 49150.9, 49151, 1e12, np.nan, np.inf, -np.inf]])
    frame = tarel.Frame.from_intensities(template, given)
    # Half up; above 32767 marked as value / rato rounded; from the largest (49151) saturated;
    # NaN and +inf saturated, -inf and everything at or below zero 0.
    expected = [0, 0, 0, 1, 32767, 0x8000 | 21845, 0x8000 | 32767, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0]
    assert frame.stored.tolist() == [expected]
    assert (frame.header, frame.pixel_byte_order) == (template.header, "little")
    # Every integer and float dtype, and arrays in any layout, give the same frame.
    finite = given[:, :8]  # within every type's range below
    strided = np.repeat(finite, 2, axis=1)[:, ::2]  # a view that is not contiguous: copied
    clipped = np.clip(finite, 0, 255)
    for values in (finite.astype(np.float32), finite.astype(np.int64), finite.astype(np.int32),
                   finite.astype(np.uint64), clipped.astype(np.uint8), clipped.astype(np.int8),
                   finite.astype(np.float16), finite.astype(">f8"), np.asfortranarray(finite), strided):
        write_frame(tmp_path / "g.img", np.zeros((1, 8), np.uint16), rato=1.5)
        small = tarel.read(tmp_path / "g.img")
        encoded = tarel.Frame.from_intensities(small, values).stored
        reference = tarel.Frame.from_intensities(small, np.ascontiguousarray(values, dtype=np.float64)).stored
        np.testing.assert_array_equal(encoded, reference)


# Records of exactly a line, with a tail, and longer than the reader takes at once (which a
# big-endian header cannot state: its record length must be below 65536 to be told apart).
GEOMETRIES = [(layout, (1100, 2200)) for layout in LAYOUTS] + [(layout, (700, 3000)) for layout in LAYOUTS] + \
    [(("little", "little"), (700, 1_200_000)), (("little", "big"), (700, 1_200_000))]


@pytest.mark.parametrize("header_order,pixel_order,width,record", [(*orders, *sizes) for orders, sizes in GEOMETRIES])
def test_write_makes_the_program_layout(tmp_path, header_order, pixel_order, width, record):
    rng = np.random.default_rng(2)
    stored = sample(rng, 5, width, 8.0)
    # A centre outside the image too: written with the output's geometry.
    write_frame(tmp_path / "f.img", stored, header_order=header_order, pixel_order=pixel_order, record=record,
                centre=(-3.0, 9.5))
    frame = tarel.read(tmp_path / "f.img")
    frame.write(tmp_path / "out.img")
    out = parse((tmp_path / "out.img").read_bytes())
    assert (out["header_order"], out["pixel_order"]) == (header_order, pixel_order)
    # Twice the width, at least the header's 2048 bytes; for a little-endian header a multiple of 512.
    written = record_length(width, header_order)
    assert (out["width"], out["height"], out["record"], out["count"]) == (width, 5, written, 5)
    assert out["length"] == written * 6
    assert out["centre"] == (0.0, 4.0)
    np.testing.assert_array_equal(out["stored"], stored)
    assert not out["tail"].any()
    assert tarel.read(tmp_path / "out.img").header["record_length_bytes"] == written


@pytest.mark.parametrize("rato", [8.0, 1.5])
def test_fabio_reads_what_write_makes(tmp_path, rato):
    fabio = pytest.importorskip("fabio")
    rng = np.random.default_rng(9)
    stored = sample(rng, 40, 1200, rato)
    # Written from a little-endian file into a big-endian, unpadded one, which fabio reads.
    write_frame(tmp_path / "little.img", stored, header_order="little", pixel_order="little", rato=rato)
    write_frame(tmp_path / "big.img", np.zeros((40, 1200), np.uint16), rato=rato)
    values = tarel.read(tmp_path / "little.img").intensities()
    tarel.Frame.from_intensities(tarel.read(tmp_path / "big.img"), values).write(tmp_path / "for-fabio.img")
    data = fabio.open(str(tmp_path / "for-fabio.img")).data.astype(np.int64)
    assert data.shape == (40, 1200)
    # fabio truncates m * rato where the program rounds: the same wherever that cannot differ.
    agrees = (stored & 0x8000 == 0) | (rato == int(rato))
    assert agrees.mean() > 0.9
    np.testing.assert_array_equal(data[agrees], values[agrees])
