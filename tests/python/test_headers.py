"""Frames with the header a user means: Frame.with_header and tarel.new_frame, every
settable field set, written and read back (by tarel, raxis-info, the file's bytes, the
program and fabio), and each refusal with its text."""
import json
import os
import struct
import subprocess
from fractions import Fraction

import numpy as np
import pytest

import tarel
from raxis_bytes import SIGN, parse, record_length

# Every field a header dictionary shows but the stored layout's: key, offset in block 1,
# struct format, and a value to set (floats that a float32 cannot hold exactly, numbers at the
# ends of their range, texts that fill their field or end in blanks).
FIELDS = [
    ("instrument_type", 0, "10s", "R-AXIS-TST"),
    ("version", 10, "10s", "  v2"),
    ("crystal_name", 20, "20s", "lysozyme  "),
    ("crystal_system", 40, "12s", "TETRAGONAL"),
    ("cell_a_angstrom", 52, "f", 79.1),
    ("cell_b_angstrom", 56, "f", 79.2),
    ("cell_c_angstrom", 60, "f", 37.9),
    ("cell_alpha_deg", 64, "f", 90),
    ("cell_beta_deg", 68, "f", 90.5),
    ("cell_gamma_deg", 72, "f", 120.01),
    ("space_group", 76, "12s", "P43212"),
    ("mosaicity_deg", 88, "f", 0.3),
    ("memo", 92, "80s", "m" * 80),
    ("date", 256, "12s", "2026-05-17"),
    ("operator", 268, "20s", "a user"),
    ("xray_target", 288, "4s", "CU"),
    ("wavelength_angstrom", 292, "f", 0.9793),
    ("monochromator", 296, "20s", "Si(111)"),
    ("monochromator_two_theta_deg", 316, "f", -26.57),
    ("collimator", 320, "20s", "0.3 mm"),
    ("filter", 340, "4s", "NI"),
    ("crystal_to_detector_distance_mm", 344, "f", 123.456),
    ("generator_voltage_kv", 348, "f", 50),
    ("generator_current_ma", 352, "f", 3.4e38),
    ("focus", 356, "12s", "0.3 x 3 mm"),
    ("xray_memo", 368, "80s", "x-ray memo"),
    ("camera_type_code", 448, "i", 255),
    ("oscillation_type", 452, "f", 1),
    ("crystal_mount_spindle_axis", 512, "4s", "a*"),
    ("crystal_mount_beam_axis", 516, "4s", "c*"),
    ("phi_datum_deg", 520, "f", 2.5),
    ("oscillation_start_deg", 524, "f", 10.1),
    ("oscillation_end_deg", 528, "f", 10.6),
    ("frame_number", 532, "i", 2**31 - 1),
    ("exposure_time_min", 536, "f", 0.25),
    ("direct_beam_x_pixels", 540, "f", 1099.9),
    ("direct_beam_z_pixels", 544, "f", 0),
    ("omega_deg", 548, "f", -1e-40),
    ("chi_deg", 552, "f", 45.1),
    ("two_theta_deg", 556, "f", 15.2),
    ("mu_deg", 560, "f", -0.1),
    ("x_pixel_size_mm", 776, "f", 0.1),
    ("z_pixel_size_mm", 780, "f", 0.15),
    ("starting_line", 792, "i", -2**31),
    ("plate_number", 796, "i", 2),
    ("fading_time_start", 804, "f", 1.1),
    ("fading_time_end", 808, "f", 2.2),
    ("host_type", 812, "10s", "HOST"),
    ("plate_type", 822, "10s", "BLUE"),
    ("horizontal_scan_code", 832, "i", 1),
    ("vertical_scan_code", 836, "i", -1),
    ("front_back_scan_code", 840, "i", 7),
]
LAYOUT = {"x_pixels", "z_pixels", "record_length_bytes", "record_count", "rato"}
VALUES = {key: value for key, _, _, value in FIELDS}


def as_held(value):
    """What a header holds for a value set: the nearest float32 of a number set into a float
    field, a text without its trailing blanks."""
    return value.rstrip(" ") if isinstance(value, str) else value


def same(a, b):
    return np.float32(a) == np.float32(b) if isinstance(b, float) or isinstance(a, float) else a == b


@pytest.mark.parametrize("header_order,pixel_order", [("big", "little"), ("little", "big")])
def test_every_settable_field_round_trips(tmp_path, build, header_order, pixel_order):
    stored = (np.arange(4 * 1100) % 40000).reshape(4, 1100).astype(np.uint16)
    template = tarel.new_frame(1100, 4, header_byte_order=header_order, pixel_byte_order=pixel_order)
    template = tarel.Frame.from_intensities(template, stored.astype(np.int64))
    made = template.with_header(**VALUES)
    assert set(VALUES) | LAYOUT == set(made.header)
    for key, value in VALUES.items():
        assert same(made.header[key], as_held(value)), key
    for key in LAYOUT:
        assert made.header[key] == template.header[key], key
    assert (made.header_byte_order, made.pixel_byte_order) == (header_order, pixel_order)
    np.testing.assert_array_equal(made.stored, template.stored)

    made.write(tmp_path / "f.img")
    data = (tmp_path / "f.img").read_bytes()
    for key, offset, form, value in FIELDS:
        (got,) = struct.unpack_from(SIGN[header_order] + form, data, offset)
        if isinstance(got, bytes):
            assert got == as_held(value).encode().ljust(len(got), b"\0"), key
        else:
            assert same(got, value), key
    assert tarel.read(tmp_path / "f.img").header == made.header
    info = subprocess.run([os.path.join(build, "tools", "raxis-info"), "--json", str(tmp_path / "f.img")],
                          capture_output=True, text=True, check=True)
    assert json.loads(info.stdout)["header"] == made.header


def test_a_float32_field_holds_the_nearest_float32_of_the_value_as_a_double(tmp_path):
    # value given, the float32 a file then holds (by its bits)
    cases = [
        (0.1, 0x3DCCCCCD),
        (1 + 2**-24, 0x3F800000),                # a tie: to the even neighbour
        (1 + 3 * 2**-24, 0x3F800002),            # a tie: to the even neighbour
        (-(1 + 2**-24 + 2**-40), 0xBF800001),    # above the tie
        (2**60 + 2**36 + 1, 0x5D800000),         # an int: first the nearest double, 2**60 + 2**36, a tie
        (Fraction(1, 3), 0x3EAAAAAB),
        (np.float32(0.3), 0x3E99999A),
        (1e-46, 0x00000000),
    ]
    for i, (value, bits) in enumerate(cases):
        path = tmp_path / f"{i}.img"
        tarel.new_frame(3, 2, mu_deg=value).write(path)
        (held,) = struct.unpack_from(">I", path.read_bytes(), 560)
        assert held == bits, value


def test_new_frame_is_a_frame_of_zeros_in_the_layout_asked_for(tmp_path):
    frame = tarel.new_frame(300, 5)
    h = frame.header
    assert (frame.width, frame.height, frame.rato) == (300, 5, 8.0)
    assert (frame.header_byte_order, frame.pixel_byte_order) == ("big", "big")
    assert (h["instrument_type"], h["x_pixel_size_mm"], h["z_pixel_size_mm"]) == ("R-AXIS", 0.1, 0.1)
    assert (h["x_pixels"], h["z_pixels"], h["record_length_bytes"], h["record_count"]) == (300, 5, 2048, 5)
    assert not frame.stored.any()
    # Everything else is zero or empty.
    set_here = {"instrument_type", "x_pixel_size_mm", "z_pixel_size_mm", "x_pixels", "z_pixels",
                "record_length_bytes", "record_count", "rato"}
    assert all(v in (0, "") for k, v in h.items() if k not in set_here)

    cases = [
        (dict(header_byte_order="little", pixel_byte_order="little", rato=1.5), (1100, 3)),
        (dict(header_byte_order="little", pixel_byte_order="big", rato=1, instrument="RAXIS"), (20, 2)),
        (dict(pixel_byte_order="little", rato=32768, pixel_size_mm=0.05, z_pixel_size_mm=0.15), (1100, 2)),
    ]
    for options, (width, height) in cases:
        name = tmp_path / f"{len(os.listdir(tmp_path))}.img"
        made = tarel.new_frame(width, height, **options)
        made.write(name)
        out = parse(name.read_bytes())
        header_order = options.get("header_byte_order", "big")
        assert (out["header_order"], out["pixel_order"]) == (header_order, options.get("pixel_byte_order", "big"))
        assert (out["width"], out["height"], out["count"]) == (width, height, height)
        assert out["record"] == record_length(width, header_order)
        assert out["rato"] == options["rato"]
        assert not out["stored"].any()
        h = tarel.read(name).header
        assert h == made.header
        assert h["instrument_type"] == options.get("instrument", "R-AXIS")
        assert (h["x_pixel_size_mm"], h["z_pixel_size_mm"]) == (options.get("pixel_size_mm", 0.1),
                                                                options.get("z_pixel_size_mm", 0.1))


def test_new_frames_are_read_by_the_program_as_file_1_and_file_2(tmp_path, program):
    rng = np.random.default_rng(4)
    values = {"wavelength_angstrom": 1.5418, "crystal_to_detector_distance_mm": 150.5, "direct_beam_x_pixels": 650.25,
              "direct_beam_z_pixels": 20.75, "oscillation_start_deg": 3, "oscillation_end_deg": 3.5,
              "date": "2026-05-17", "memo": "made in Python"}
    first = tarel.new_frame(1300, 40, **values)
    second = tarel.new_frame(1300, 40, header_byte_order="little", rato=1.5, **values)
    counts = [rng.integers(0, 60000, size=(40, 1300)), rng.integers(0, 30000, size=(40, 1300))]
    for frame, name, intensities in zip((first, second), ("a.img", "b.img"), counts):
        tarel.Frame.from_intensities(frame, intensities).write(tmp_path / name)
    for file1, file2, frame in (("a.img", "b.img", first), ("b.img", "a.img", second)):
        status, _, log = program(file1, 1, file2, -1, "auto", "auto", 0, output=f"out-{file1}")
        assert status == 0, log
        out = tarel.read(tmp_path / f"out-{file1}")
        assert out.header["memo"].startswith("made in Python,tarel/")
        assert {k: v for k, v in out.header.items() if k != "memo"} == \
            {k: v for k, v in frame.header.items() if k != "memo"}
        a, b = (tarel.read(tmp_path / name).intensities() for name in (file1, file2))
        expected = tarel.Frame.from_intensities(frame, a.astype(np.int64) - b)
        np.testing.assert_array_equal(out.stored, expected.stored)

    fabio = pytest.importorskip("fabio")
    # Big-endian and of two bytes a pixel, as fabio reads them.
    header = fabio.open(str(tmp_path / "a.img")).header
    shown = {"Wavelength": "wavelength_angstrom", "Crystal-to-detector Distance": "crystal_to_detector_distance_mm",
             "Direct beam X position": "direct_beam_x_pixels", "Direct beam Y position": "direct_beam_z_pixels",
             "Phi Oscillation Start": "oscillation_start_deg", "Phi Oscillation Stop": "oscillation_end_deg",
             "X Pixels": "x_pixels", "Y Pixels": "z_pixels", "X Pixel Length": "x_pixel_size_mm",
             "Photomultiplier Ratio": "rato", "Record Length": "record_length_bytes"}
    assert {label: np.float32(header[label]) for label in shown} == \
        {label: np.float32(first.header[key]) for label, key in shown.items()}
    assert header["InstrumentType"].rstrip(b"\0") == b"R-AXIS"
    # At rato 8 fabio's decoding of a marked value is the program's.
    np.testing.assert_array_equal(fabio.open(str(tmp_path / "a.img")).data,
                                  tarel.read(tmp_path / "a.img").intensities())


FLOAT32 = "-3.4028234663852886e+38 to 3.4028234663852886e+38"
LAYOUT_TEXT = ("belongs to the stored layout, which with_header() does not change: tarel.new_frame(width, height, "
               "header_byte_order=..., pixel_byte_order=..., rato=...) makes a frame of another layout, and "
               "Frame.from_intensities(new, frame.intensities()) fills it")
WITH_HEADER_REFUSALS = [
    ({"distance": 1}, TypeError, "with_header() got an unexpected keyword argument 'distance'"),
    ({"frame_number": 1.0}, TypeError, "frame_number must be an int, not float"),
    ({"frame_number": True}, TypeError, "frame_number must be an int, not bool"),
    ({"wavelength_angstrom": "1.5"}, TypeError, "wavelength_angstrom must be a real number, not str"),
    ({"memo": b"bytes"}, TypeError, "memo must be a str, not bytes"),
    ({"frame_number": 2**31}, OverflowError, "frame_number must lie within int32's range, -2147483648 to 2147483647"),
    ({"starting_line": -2**100}, OverflowError,
     "starting_line must lie within int32's range, -2147483648 to 2147483647"),
    ({"wavelength_angstrom": 3.5e38}, OverflowError, f"wavelength_angstrom must lie within float32's range, {FLOAT32}"),
    ({"mu_deg": -10**400}, OverflowError, f"mu_deg must lie within float32's range, {FLOAT32}"),
    ({"wavelength_angstrom": float("nan")}, ValueError, "wavelength_angstrom must be a finite number, not nan"),
    ({"chi_deg": np.float32("-inf")}, ValueError, "chi_deg must be a finite number, not -inf"),
    ({"crystal_name": "c" * 21}, ValueError, "crystal_name takes at most 20 characters, not 21"),
    ({"operator": "Zoë"}, ValueError, "operator takes ASCII text only; the character at index 2 is not ASCII"),
    ({"operator": "a\udc80"}, ValueError, "operator takes ASCII text only; the character at index 1 is not ASCII"),
    ({"date": "2026\0-05"}, ValueError, "date must not hold a NUL character"),
    ({"direct_beam_x_pixels": 1100}, ValueError,
     "direct_beam_x_pixels = 1100 is not kept: writing and reading the frame make it 1099"),
    ({"direct_beam_z_pixels": -3}, ValueError,
     "direct_beam_z_pixels = -3 is not kept: writing and reading the frame make it 0"),
    ({"x_pixel_size_mm": -0.1}, ValueError,
     "x_pixel_size_mm = -0.1 is not kept: writing and reading the frame make it 0.05"),
    ({"camera_type_code": 256}, ValueError,
     "camera_type_code = 256 is not kept: writing and reading the frame make it 0"),
] + [({key: 1}, ValueError, f"{key} {LAYOUT_TEXT}") for key in sorted(LAYOUT) + [
    "width", "height", "header_byte_order", "pixel_byte_order"]]


@pytest.mark.parametrize("fields,error,text", WITH_HEADER_REFUSALS, ids=[str(c[0])[:40] for c in WITH_HEADER_REFUSALS])
def test_with_header_refuses_what_the_header_cannot_hold(fields, error, text):
    frame = tarel.new_frame(1100, 4)
    with pytest.raises(error) as refused:
        frame.with_header(plate_number=1, **fields)
    assert str(refused.value) == text


def test_new_frame_refuses_a_layout_it_cannot_make(tmp_path):
    cases = [
        ((0, 5), {}, ValueError, "width must lie between 1 and 10000"),
        ((5, 10001), {}, ValueError, "height must lie between 1 and 10000"),
        ((5, 2**70), {}, ValueError, "height must lie between 1 and 10000"),
        ((5.0, 5), {}, TypeError, "width must be an int, not float"),
        ((5, 5), {"rato": 0.5}, ValueError, "rato must lie between 1 and 32768"),
        ((5, 5), {"rato": float("nan")}, ValueError, "rato must lie between 1 and 32768"),
        ((5, 5), {"rato": "8"}, TypeError, "rato must be a real number, not str"),
        ((5, 5), {"header_byte_order": "native"}, ValueError,
         "header_byte_order must be \"big\" or \"little\", not 'native'"),
        ((5, 5), {"pixel_byte_order": 1}, TypeError, "pixel_byte_order must be \"big\" or \"little\", not int"),
        ((5, 5), {"pixel_size_mm": 0}, ValueError,
         "pixel_size_mm = 0 is not kept: writing and reading the frame make it 0.05"),
        ((5, 5), {"instrument": "R-AXIS-LONG"}, ValueError, "instrument takes at most 10 characters, not 11"),
        ((5, 5), {"record_count": 5}, ValueError, f"record_count {LAYOUT_TEXT.replace('with_header', 'new_frame')}"),
        ((5, 5), {"beam_x": 1.0}, TypeError, "new_frame() got an unexpected keyword argument 'beam_x'"),
    ]
    for arguments, options, error, text in cases:
        with pytest.raises(error) as refused:
            tarel.new_frame(*arguments, **options)
        assert str(refused.value) == text
    # A field among the keywords takes the place of the argument that sets it.
    assert tarel.new_frame(5, 5, instrument="RAXIS", instrument_type="R-AXIS").header["instrument_type"] == "R-AXIS"
