"""A dxtbx format class for the frames tarel reads and writes.

dxtbx finds it through the ``dxtbx.format`` entry point of tarel's installed metadata, as a
child of dxtbx's root ``Format``. Among the root's children dxtbx takes the first, in order
of class name, whose ``understand`` accepts a file; the name sorts before every class of
dxtbx's own that looks at these files, so every DIALS program reads them through
``tarel.read``: both header byte orders and block-2 layouts, either pixel order, padded
records, compressed files, NUL- or blank-padded texts, and marked values decoded with the
file's own overflow ratio.

The geometry is the one dxtbx's own class gives a frame it reads correctly (a flat plate,
fast axis along +y and slow along -x of dxtbx's laboratory frame, a single rotation axis),
so that data already processed that way keep their models. dxtbx also registers R-AXIS
classes of its own for variants of the plate with a geometry of their own; where one of
them accepts a file, that geometry is the file's: its detector, goniometer and beam are the
ones that class builds, with tarel's pixels and trusted range, when they fit tarel's pixels
(its image size and pixel sizes those of the header); a file whose models do not fit (the
non-square plate's, which that class resamples to square pixels) is declined, so that
dxtbx's class reads it.
"""
from __future__ import annotations

import calendar
import datetime
import os

import numpy as np

from dxtbx import IncorrectFormatError, flumpy
from dxtbx.format import Registry
from dxtbx.format.Format import Format
from dxtbx.format.FormatRAXIS import FormatRAXIS, RAXISHelper

import tarel

# What begins the instrument text of the files this class understands.
_INSTRUMENTS = (b"R-AXIS", b"RAXIS")


def _instrument_text(path):
    """The first bytes of the file as tarel decodes it, plain or compressed."""
    return tarel._tarel._decoded_start(path, 6)


# dxtbx asks about and opens the same file several times in a row (understand, the model
# factories, the pixels); one frame is kept so that it is read once, and the answer of the
# variant classes for it. A file changed since is read and asked about again.
_last = (None, None)
_asked = (None, None)


def _key(path):
    status = os.stat(path)
    return (os.path.abspath(path), status.st_mtime_ns, status.st_size)


def _read(path):
    global _last
    key = _key(path)
    if _last[0] != key:
        _last = (None, None)  # the old frame goes before the new one is read
        _last = (key, tarel.read(path))
    return _last[1]


_variants = None


def _variant_classes():
    """dxtbx's registered R-AXIS classes for variants of the plate, asked of its registry once:
    the children of its root class, siblings of this one, that derive from its R-AXIS helper,
    but for its general class, which takes every header it does not know for a little-endian one."""
    global _variants
    if _variants is None:
        index = Registry.get_format_class_index()
        children = (index[name][0]() for name in Registry.get_format_class_dag().get("Format", []))
        _variants = tuple(c for c in children if issubclass(c, RAXISHelper) and c is not FormatRAXIS)
    return _variants


def _variant(path):
    """The variant class that accepts the file, and whether its models fit tarel's pixels
    (None, False for a file no variant class accepts). A class that accepts a file and then
    cannot build its models does not fit: the file is its own, and its geometry unknown here."""
    global _asked
    key = _key(path)
    if _asked[0] == key:
        return _asked[1]
    frame = _read(path)
    size = (frame.width, frame.height)
    pixel = (_stored(frame.header["x_pixel_size_mm"]), _stored(frame.header["z_pixel_size_mm"]))
    answer = (None, False)
    for variant in _variant_classes():
        # Whatever a class raises on a file, its own reading of it fails with it.
        try:
            if not variant.understand(path):
                continue
        except Exception:
            continue
        try:
            panels = list(variant(path).get_detector())
            fits = len(panels) == 1 and panels[0].get_image_size() == size and panels[0].get_pixel_size() == pixel
        except Exception:
            fits = False
        answer = (variant, fits)
        break
    _asked = (key, answer)
    return answer


def _stored(value):
    """A header number as the file stores it, a float32: the package gives its shortest
    decimal (0.1), dxtbx's own class the float32's exact value (0.10000000149011612), and the
    models are to be the same as that class makes. The shortest decimal reads back as the same
    float32."""
    return float(np.float32(value))


class FormatImagePlateExact(Format):
    """R-AXIS image-plate frames exactly as tarel reads them.

    The pixels are ``tarel.read(path).intensities()``. The trusted range runs from -1 (so
    that 0, which a background-subtracted frame holds wherever it went to or below zero,
    counts) to the largest value the file's overflow ratio can encode, which only a saturated
    pixel holds: dxtbx trusts what lies strictly inside, so saturated pixels are masked. At
    ratio 1 a saturated pixel reads as 0, as every marked value does, and cannot be told
    apart in the image dxtbx is given.

    The exposure time is given in seconds (the header records minutes). For a file that one
    of dxtbx's variant classes accepts, the detector, goniometer and beam are that class's,
    or the file is declined where they do not fit tarel's pixels."""

    @staticmethod
    def understand(image_file):
        path = os.fspath(image_file)
        try:
            if not _instrument_text(path).startswith(_INSTRUMENTS):
                return False
            frame = _read(path)
        except (OSError, EOFError, ValueError, tarel.FormatError):
            return False
        if not frame.header["instrument_type"].encode("latin-1").startswith(_INSTRUMENTS):
            return False
        variant, fits = _variant(path)
        return variant is None or fits

    def __init__(self, image_file, **kwargs):
        if not self.understand(image_file):
            raise IncorrectFormatError(self, image_file)
        super().__init__(os.fspath(image_file), **kwargs)

    def _start(self):
        self._frame = _read(self._image_file)
        self._header = self._frame.header
        # The models of the variant class that accepts the file, built afresh for this image.
        variant, _ = _variant(self._image_file)
        self._variant = variant(self._image_file) if variant else None

    def _goniometer(self):
        if self._variant:
            return self._variant.get_goniometer()
        return self._goniometer_factory.single_axis()

    def _detector(self):
        if self._variant:
            detector = self._variant.get_detector()
            detector[0].set_trusted_range((-1, self._frame.largest_value))
            return detector
        h = self._header
        codes = (h["horizontal_scan_code"], h["vertical_scan_code"], h["front_back_scan_code"])
        if codes != (0, 0, 0):
            # Another reading direction mirrors the image; which way is not documented well
            # enough to model, and a wrong model is worse than none.
            raise IncorrectFormatError(
                self, f"{self._image_file}: scanning codes {codes} (only 0, 0, 0 is modelled)"
            )
        pixel = (_stored(h["x_pixel_size_mm"]), _stored(h["z_pixel_size_mm"]))
        centre = (_stored(h["direct_beam_x_pixels"]) * pixel[0], _stored(h["direct_beam_z_pixels"]) * pixel[1])
        return self._detector_factory.two_theta(
            "IMAGE_PLATE",
            _stored(h["crystal_to_detector_distance_mm"]),
            centre,
            "+y",
            "-x",
            "+x",
            _stored(h["two_theta_deg"]),
            pixel,
            (self._frame.width, self._frame.height),
            (-1, self._frame.largest_value),
            [],
        )

    def _beam(self):
        if self._variant:
            return self._variant.get_beam()
        # A laboratory source: unpolarised.
        wavelength = _stored(self._header["wavelength_angstrom"])
        return self._beam_factory.complex((0.0, 0.0, 1.0), 0.5, (0.0, 1.0, 0.0), wavelength)

    def _scan(self):
        h = self._header
        datum, first, last = (_stored(h[k]) for k in ("phi_datum_deg", "oscillation_start_deg", "oscillation_end_deg"))
        return self._scan_factory.single_file(
            self._image_file, 60.0 * _stored(h["exposure_time_min"]), datum + first, last - first, _epoch(h["date"])
        )

    def get_raw_data(self):
        return flumpy.from_numpy(np.ascontiguousarray(_read(self._image_file).intensities(), dtype=np.int32))

    def get_vendortype(self):
        return "R-AXIS"


def _epoch(date):
    """Midnight UTC of a YYYY-MM-DD date, padded with blanks or NULs; None (dxtbx's "not
    known") for anything else."""
    try:
        y, m, d = (int(part) for part in date.strip(" \0").split("-"))
        return calendar.timegm(datetime.datetime(y, m, d).timetuple())
    except ValueError:
        return None
