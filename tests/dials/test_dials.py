"""DIALS reads the frames tarel reads and writes, through the package's dxtbx format class.

Run with the package installed and on the path (tests/stages/16-dials.sh does it), and the
programs named by TAREL, RAXIS_FRAMES and RAXIS_INFO in the environment. Each kind of frame
goes through dials.import, dials.estimate_gain and dials.find_spots as a user runs them; the
pixels dxtbx is given must be tarel's, the geometry the header's, and the strong spots the
spots raxis-frames placed.
"""
import calendar
import datetime
import json
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import dxtbx
from dxtbx.format.FormatRAXIS import FormatRAXIS
from dxtbx.model.experiment_list import ExperimentListFactory

import tarel
from tarel.dxtbx_format import FormatImagePlateExact

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "interop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
# Below the imports: they are found only once the lines above have put their folders on the path.
from dxtbx_check import known_big_endian_host  # noqa: E402
from raxis_bytes import sample, write_frame  # noqa: E402

TAREL, RAXIS_FRAMES, RAXIS_INFO = (os.environ[name] for name in ("TAREL", "RAXIS_FRAMES", "RAXIS_INFO"))

# Small frames keep the stage short; 1000 x 800 still holds about 320 spots. No rings: a
# spot finder joins a spot on a ring to the ring.
SIZE = ["--width", "1000", "--height", "800", "--rings", "no"]
SPOT_SIGMAS = 5  # a spot counts as above the background's noise at this many standard deviations
WITHIN_PX = 1.0  # a placed spot is found when a strong spot's centre lies this close
FOUND_AT_LEAST = 0.90


def run(args, cwd, **kwargs):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kwargs)
    assert done.returncode == 0, f"{args[0]} failed:\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}"
    return done.stdout


def make_frames(folder, *options, suffix=""):
    """raxis-frames' frame and background, and the list of the frame's spots."""
    frame, background = f"frame_001.img{suffix}", f"bg_001.img{suffix}"
    run([RAXIS_FRAMES, *SIZE, *options, "--spots", "spots.csv", frame, background], folder)
    return frame, background


def subtract(folder, frame, background, out="sub_001.img"):
    run([TAREL, "-rax", frame, "1", background, "-1", "auto", "auto", "0", out, "log.txt"], folder)
    return out


def header_json(path):
    return json.loads(run([RAXIS_INFO, "--json", path], os.path.dirname(path)))


def strong_spots(folder, image):
    """dials.import, dials.estimate_gain, dials.find_spots with that gain: the strong spots'
    centres, pixel n's centre at n (DIALS counts from the first pixel's edge)."""
    run(["dials.import", image, "output.experiments=imported.expt"], folder)
    said = run(["dials.estimate_gain", "imported.expt"], folder)
    gain = float(re.search(r"Estimated gain: ([0-9.]+)", said).group(1))
    run(["dials.find_spots", "imported.expt", f"spotfinder.threshold.dispersion.gain={gain}",
         "output.reflections=strong.refl"], folder)
    from dials.array_family import flex
    table = flex.reflection_table.from_file(os.path.join(folder, "strong.refl"))
    experiments = ExperimentListFactory.from_json_file(os.path.join(folder, "imported.expt"), check_format=True)
    return np.array([(x - 0.5, y - 0.5) for x, y, _ in table["xyzobs.px.value"]]), experiments


def nearest(points, others):
    """Distance from each point to the nearest of others."""
    return np.sqrt(((points[:, None, :2] - others[None, :, :2]) ** 2).sum(axis=2)).min(axis=1)


def judge_spots(label, folder, image, exposure, noise_scale):
    """The placed spots above the noise that a strong spot lies within WITHIN_PX of. The noise
    at a spot is the square root of the exposure's local level (the median of 21 x 21 pixels
    about it) times noise_scale (the square root of 2 where a background of the same level was
    taken off). Spots whose centre pixel is saturated in the exposure are counted apart: their
    masked core leaves DIALS too few trusted strong pixels to see most of them as spots."""
    found, experiments = strong_spots(folder, image)
    assert experiments[0].imageset.get_format_class() is FormatImagePlateExact
    placed = np.loadtxt(os.path.join(folder, "spots.csv"), delimiter=",", skiprows=1, ndmin=2)
    exposed = tarel.read(os.path.join(folder, exposure))
    level = exposed.intensities()
    noise, saturated = [], []
    for x, z, _ in placed:
        cx, cz = int(round(x)), int(round(z))
        window = level[max(cz - 10, 0):cz + 11, max(cx - 10, 0):cx + 11]
        noise.append(noise_scale * math.sqrt(max(float(np.median(window)), 1.0)))
        saturated.append(exposed.stored[cz, cx] == 0xFFFF)
    above = placed[:, 2] > SPOT_SIGMAS * np.array(noise)
    saturated = np.array(saturated)
    judged, overloaded = placed[above & ~saturated], placed[saturated]
    hits = int((nearest(judged, found) <= WITHIN_PX).sum())
    overloaded_hits = int((nearest(overloaded, found) <= WITHIN_PX).sum()) if len(overloaded) else 0
    at_placed = int((nearest(found, placed) <= WITHIN_PX).sum())
    print(f"\n{label} ({image}): {hits} of the {len(judged)} unsaturated spots placed above {SPOT_SIGMAS} sigma found "
          f"within {WITHIN_PX:g} px ({100 * hits / len(judged):.1f} %), and {overloaded_hits} of the "
          f"{len(overloaded)} saturated ones; {len(found)} strong spots, {at_placed} of them at a placed spot")
    assert len(judged) >= 0.5 * len(placed)
    assert hits >= FOUND_AT_LEAST * len(judged)
    assert at_placed >= FOUND_AT_LEAST * len(found)


def largest_value(path):
    return header_json(path)["rato_class"]["largest_value"]


def assert_as_the_header_says(path):
    """dxtbx's image: the package's class, tarel's pixels, the header's geometry, and a mask
    of exactly the saturated pixels."""
    image = dxtbx.load(path)
    assert type(image) is FormatImagePlateExact
    frame = tarel.read(path)
    h = {key: float(np.float32(v)) if isinstance(v, float) else v for key, v in frame.header.items()}  # as stored
    np.testing.assert_array_equal(image.get_raw_data().as_numpy_array(), frame.intensities())

    panel, beam = image.get_detector()[0], image.get_beam()
    assert panel.get_image_size() == (frame.width, frame.height) == (h["x_pixels"], h["z_pixels"])
    assert panel.get_pixel_size() == (h["x_pixel_size_mm"], h["z_pixel_size_mm"])
    np.testing.assert_allclose(panel.get_beam_centre_px(beam.get_s0()),
                               (h["direct_beam_x_pixels"], h["direct_beam_z_pixels"]), rtol=1e-12)
    assert panel.get_distance() == pytest.approx(h["crystal_to_detector_distance_mm"], rel=1e-12)
    assert beam.get_wavelength() == h["wavelength_angstrom"]
    scan = image.get_scan()
    assert scan.get_oscillation() == pytest.approx(
        (h["phi_datum_deg"] + h["oscillation_start_deg"], h["oscillation_end_deg"] - h["oscillation_start_deg"]))
    assert scan.get_exposure_times()[0] == pytest.approx(60 * h["exposure_time_min"])
    # The date's padding, blanks in a frame and NULs in tarel's output, is no part of it.
    date = datetime.date.fromisoformat(h["date"].strip(" \0"))
    assert scan.get_epochs()[0] == calendar.timegm(date.timetuple())
    assert image.get_goniometer().get_rotation_axis() == pytest.approx((1.0, 0.0, 0.0))

    top = largest_value(path)
    assert panel.get_trusted_range() == (-1, top)
    imageset = image.get_imageset([path])
    mask = imageset.get_mask(0)[0].as_numpy_array()
    saturated = frame.stored == 0xFFFF
    np.testing.assert_array_equal(mask, ~saturated)
    return frame, int(saturated.sum())


# name, raxis-frames options, compressed suffix, whether the frame is tarel's subtracted output
KINDS = [
    ("output", ["--instrument", "RAXIS", "--host-type", known_big_endian_host().decode()], "", True),
    ("little-endian header", ["--header-order", "little", "--pixel-order", "little"], "", False),
    ("records past two bytes a pixel", ["--width", "700", "--height", "600"], "", False),
    ("rato 1.5", ["--rato", "1.5", "--pixel-order", "little"], "", False),
    ("gzip", ["--instrument", "RAXIS", "--compress", "gz"], ".gz", False),
]


@pytest.mark.parametrize("options,suffix,subtracted", [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
def test_dials_imports_and_finds_the_spots(request, tmp_path, options, suffix, subtracted):
    folder = str(tmp_path)
    frame, background = make_frames(folder, *options, suffix=suffix)
    image = subtract(folder, frame, background) if subtracted else frame
    path = os.path.join(folder, image)
    read, saturated = assert_as_the_header_says(path)
    # A saturated pixel less a background is an ordinary value: only the frames keep them.
    assert saturated > 0 or subtracted
    if subtracted:
        # The output as written: its texts' blanks are NULs now, and dxtbx's own class takes
        # its header for a little-endian one and fails.
        assert read.header["host_type"] == known_big_endian_host().decode()
        with pytest.raises(Exception):
            FormatRAXIS(path)
    judge_spots(request.node.callspec.id, folder, image, frame, math.sqrt(2) if subtracted else 1.0)


def test_same_models_and_pixels_as_dxtbx_own_class_where_that_reads_correctly(tmp_path):
    folder = str(tmp_path)
    frame, _ = make_frames(folder, "--instrument", "RAXIS", "--host-type", known_big_endian_host().decode(),
                           "--rato", "32", "--width", "600", "--height", "500")
    path = os.path.join(folder, frame)
    ours, theirs = FormatImagePlateExact(path), FormatRAXIS(path)
    np.testing.assert_array_equal(ours.get_raw_data().as_numpy_array(), theirs.get_raw_data().as_numpy_array())
    assert (tarel.read(path).stored >= 0x8000).sum() > 0  # marked values too
    p, q = ours.get_detector()[0], theirs.get_detector()[0]
    for get in ("get_fast_axis", "get_slow_axis", "get_origin", "get_pixel_size", "get_image_size", "get_type"):
        assert getattr(p, get)() == getattr(q, get)(), get
    assert ours.get_beam().is_similar_to(theirs.get_beam())
    assert ours.get_beam().get_polarization_fraction() == theirs.get_beam().get_polarization_fraction()
    assert ours.get_goniometer().is_similar_to(theirs.get_goniometer())
    s, t = ours.get_scan(), theirs.get_scan()
    assert (s.get_image_range(), s.get_oscillation(), s.get_epochs()[0]) == (
        t.get_image_range(), t.get_oscillation(), t.get_epochs()[0])
    # Where the two differ, on purpose: the exposure in seconds (dxtbx's class passes the
    # header's minutes on), and a trusted range that masks saturated pixels and trusts 0.
    assert s.get_exposure_times()[0] == 60 * t.get_exposure_times()[0]
    assert (p.get_trusted_range(), q.get_trusted_range()) == ((-1, 32 * 0x7FFF), (0, 1000000))


@pytest.mark.parametrize("compression", ["bz2", "xz", "zst"])
def test_other_compressions_load_as_tarel_reads_them(tmp_path, compression):
    folder = str(tmp_path)
    frame, _ = make_frames(folder, "--width", "200", "--height", "100", "--compress", compression,
                           suffix="." + compression)
    path = os.path.join(folder, frame)
    image = dxtbx.load(path)
    assert type(image) is FormatImagePlateExact
    np.testing.assert_array_equal(image.get_raw_data().as_numpy_array(), tarel.read(path).intensities())


def write_smv(path, data):
    """A detector image of the kind dxtbx reads as SMV: a text header padded to 512 bytes."""
    height, width = data.shape
    text = ("{\nHEADER_BYTES=  512;\nDIM=2;\nBYTE_ORDER=little_endian;\nTYPE=unsigned_short;\n"
            f"SIZE1={width};\nSIZE2={height};\nPIXEL_SIZE=0.1;\nDISTANCE=150.0;\nOSC_START=0.0;\n"
            "OSC_RANGE=1.0;\nWAVELENGTH=1.5418;\nBEAM_CENTER_X=30.0;\nBEAM_CENTER_Y=20.0;\n}\n").encode()
    with open(path, "wb") as f:
        f.write(text.ljust(512, b"\0") + data.astype("<u2").tobytes())


def test_never_claims_another_format_nor_a_file_tarel_refuses(tmp_path):
    folder = str(tmp_path)
    frame, _ = make_frames(folder, "--width", "300", "--height", "200")
    image = dxtbx.load(os.path.join(folder, frame))
    data = image.get_raw_data().as_numpy_array()

    smv = os.path.join(folder, "other_001.img")
    write_smv(smv, np.minimum(data, 65535))
    from dxtbx.format.FormatCBFMini import FormatCBFMini
    from scitbx.array_family import flex
    FormatCBFMini.as_file(image.get_detector(), image.get_beam(), image.get_goniometer(), image.get_scan(),
                          flex.int(np.ascontiguousarray(data)), os.path.join(folder, "other_001.cbf"))
    cbf = os.path.join(folder, "other_001.cbf")
    for other in (smv, cbf):
        assert not FormatImagePlateExact.understand(other), other
        loaded = dxtbx.load(other)
        assert type(loaded) is not FormatImagePlateExact
        np.testing.assert_array_equal(loaded.get_raw_data().as_numpy_array(), np.minimum(data, 65535)
                                      if other == smv else data)

    # An R-AXIS header tarel refuses (a rato of 0) is left to whatever else reads it.
    broken = os.path.join(folder, "broken_001.img")
    with open(os.path.join(folder, frame), "rb") as f:
        content = bytearray(f.read())
    content[800:804] = bytes(4)
    with open(broken, "wb") as f:
        f.write(content)
    with pytest.raises(tarel.FormatError):
        tarel.read(broken)
    assert not FormatImagePlateExact.understand(broken)
    assert not FormatImagePlateExact.understand(os.path.join(folder, "spots.csv"))


# Whole sweeps: each frame's oscillation the one before's moved on, as raxis-frames --sweep
# writes them and as doc/python.md's lines write a numpy stack; the geometry as given.
SWEEP = {"wavelength_angstrom": 0.9793, "crystal_to_detector_distance_mm": 200.0, "direct_beam_x_pixels": 100.5,
         "direct_beam_z_pixels": 80.25, "exposure_time_min": 0.1, "date": "2026-05-17"}


def sweep_by_raxis_frames(folder):
    run([RAXIS_FRAMES, "--width", "200", "--height", "160", "--sweep", "5", "--oscillation", "10,0.5",
         "--wavelength", "0.9793", "--distance", "200", "--beam-centre", "100.5,80.25", "--exposure", "0.1",
         folder], folder)


def sweep_by_python(folder):
    stack = np.random.default_rng(8).poisson(40, size=(5, 160, 200))
    template = tarel.new_frame(stack.shape[2], stack.shape[1], **SWEEP)
    start, width = 10.0, 0.5
    for i, image in enumerate(stack, 1):
        header = template.with_header(oscillation_start_deg=start + (i - 1) * width,
                                      oscillation_end_deg=start + i * width, frame_number=i)
        tarel.Frame.from_intensities(header, image).write(os.path.join(folder, f"frame_{i:03d}.img"))


@pytest.mark.parametrize("make", [sweep_by_raxis_frames, sweep_by_python], ids=["raxis-frames", "python"])
def test_a_sweep_imports_as_one_scan(tmp_path, make):
    folder = str(tmp_path)
    make(folder)
    frames = [os.path.join(folder, f"frame_{i:03d}.img") for i in range(1, 6)]
    run(["dials.import", *frames, "output.experiments=imported.expt"], folder)
    experiments = ExperimentListFactory.from_json_file(os.path.join(folder, "imported.expt"), check_format=True)
    assert len(experiments) == 1 and len(experiments.scans()) == 1 and len(experiments.imagesets()) == 1
    scan, beam, panel = experiments[0].scan, experiments[0].beam, experiments[0].detector[0]
    assert (scan.get_image_range(), scan.get_oscillation()) == ((1, 5), pytest.approx((10.0, 0.5)))
    assert experiments[0].imageset.get_format_class() is FormatImagePlateExact
    held = {key: float(np.float32(value)) for key, value in SWEEP.items() if key != "date"}
    assert beam.get_wavelength() == held["wavelength_angstrom"]
    assert panel.get_distance() == pytest.approx(held["crystal_to_detector_distance_mm"], rel=1e-12)
    np.testing.assert_allclose(panel.get_beam_centre_px(beam.get_s0()),
                               (held["direct_beam_x_pixels"], held["direct_beam_z_pixels"]), rtol=1e-12)
    assert list(scan.get_exposure_times()) == pytest.approx([60 * held["exposure_time_min"]] * 5)
    for i, frame in enumerate(frames):
        assert scan.get_image_oscillation(i + 1) == pytest.approx((10.0 + 0.5 * i, 0.5))
        assert dxtbx.load(frame).get_scan().get_oscillation() == pytest.approx((10.0 + 0.5 * i, 0.5))


def test_scanning_codes_other_than_zero_are_refused(tmp_path):
    for i, codes in enumerate(((1, 0, 0), (0, 1, 0), (0, 0, -1)), 1):
        path = str(tmp_path / f"frame_{i:03d}.img")
        keys = ("horizontal_scan_code", "vertical_scan_code", "front_back_scan_code")
        tarel.new_frame(50, 40, date="2026-05-17", **dict(zip(keys, codes))).write(path)
        assert FormatImagePlateExact.understand(path)
        with pytest.raises(dxtbx.IncorrectFormatError, match=re.escape(f"scanning codes {codes}")):
            FormatImagePlateExact(path)


def test_a_date_that_is_none_leaves_the_epoch_unknown(tmp_path):
    midnight = calendar.timegm(datetime.date(2026, 5, 17).timetuple())
    for i, (date, epoch) in enumerate([("2026-05-17", midnight), ("  2026-05-17", midnight), ("", 0),
                                       ("17 May 2026", 0), ("2026-02-30", 0), ("2026-05", 0)], 1):
        path = str(tmp_path / f"frame_{i:03d}.img")
        tarel.new_frame(50, 40, date=date, wavelength_angstrom=1.5418).write(path)
        assert FormatImagePlateExact(path).get_scan().get_epochs()[0] == epoch, date


# dxtbx's own R-AXIS classes for variants of the plate, each given a frame it accepts.
def variant_classes():
    """The children of dxtbx's root class in its registry that derive from its R-AXIS helper,
    but the general class."""
    from dxtbx.format import Registry
    from dxtbx.format.FormatRAXIS import RAXISHelper
    index = Registry.get_format_class_index()
    children = [index[name][0]() for name in Registry.get_format_class_dag()["Format"]]
    return [c for c in children if issubclass(c, RAXISHelper) and c is not FormatRAXIS]


@pytest.fixture(scope="module")
def variant_frames(tmp_path_factory):
    """For each variant class, a frame it accepts: the texts its test of a file compares with
    (the instrument text at byte 0, a host-type text at byte 812, blank-padded as such a plate
    writes it) taken from that test's source, on a square plate of 0.1 x 0.15 mm pixels
    (which the non-square plate's class needs), big-endian, dated."""
    import inspect
    folder = tmp_path_factory.mktemp("variants")
    stored = sample(np.random.default_rng(21), 200, 200, 8.0)
    numbers = ((292, "f", 0.9793), (344, "f", 180.0), (524, "f", 10.0), (528, "f", 10.5), (536, "f", 0.5))
    made = []
    for n, variant in enumerate(variant_classes(), 1):
        texts = re.findall(rb'\bb"([^"\n]*)"', inspect.getsource(variant.understand).encode())
        instruments = [t for t in texts if t.startswith(b"R-AXIS")]
        hosts = [t for t in texts if not t.startswith(b"R-AXIS")] + [b""]
        path = str(folder / f"variant{n}_001.img")
        for instrument, host in ((i, h) for i in instruments for h in hosts):
            write_frame(path, stored, pixel_size=(0.1, 0.15), centre=(101.5, 98.25), numbers=numbers,
                        texts=((0, instrument), (812, host.ljust(10)), (256, b"2026-05-17  ")))
            if variant.understand(path):
                made.append((variant, path))
                break
        else:
            raise AssertionError(f"no frame made here is accepted by {variant.__name__}")
    return made


def test_the_reversed_axis_variant_keeps_its_geometry_with_tarels_pixels(variant_frames):
    reversed_axis = [(c, p) for c, p in variant_frames if c(p).get_goniometer().get_rotation_axis() == (-1, 0, 0)]
    assert len(reversed_axis) == 1, variant_frames
    variant, path = reversed_axis[0]
    ours, theirs = dxtbx.load(path), variant(path)
    assert type(ours) is FormatImagePlateExact
    p, q = ours.get_detector()[0], theirs.get_detector()[0]
    for get in ("get_fast_axis", "get_slow_axis", "get_origin", "get_pixel_size", "get_image_size", "get_type"):
        assert getattr(p, get)() == getattr(q, get)(), get
    assert p.get_trusted_range() == (-1, tarel.read(path).largest_value)
    assert ours.get_goniometer().is_similar_to(theirs.get_goniometer())
    assert ours.get_beam().is_similar_to(theirs.get_beam())
    assert ours.get_beam().get_polarization_fraction() == theirs.get_beam().get_polarization_fraction()
    np.testing.assert_array_equal(ours.get_raw_data().as_numpy_array(), tarel.read(path).intensities())


def test_the_non_square_variant_is_left_to_its_own_class(variant_frames):
    # Its class resamples the image to square pixels: a detector that does not fit tarel's pixels.
    resampled = [(c, p) for c, p in variant_frames if c(p).get_detector()[0].get_image_size() != (200, 200)]
    assert len(resampled) == 1, variant_frames
    variant, path = resampled[0]
    assert not FormatImagePlateExact.understand(path)
    assert type(dxtbx.load(path)) is variant
