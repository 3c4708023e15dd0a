"""Every refusal is an exception with a clear text: the program's message for a file or a
combination it refuses, Python's own for paths, types and shapes."""
import errno
import gzip
import resource
import struct

import numpy as np
import pytest

import tarel
from messages import message
from raxis_bytes import frame_bytes


def good(width=300, height=10, **options):
    return frame_bytes(np.full((height, width), 7, np.uint16), **options)


def patched(data, offset, form, value):
    data = bytearray(data)
    struct.pack_into(form, data, offset, value)
    return bytes(data)


WHOLE = good()
GZ = gzip.compress(good(1100, 40))
CORRUPT_GZ = GZ[:len(GZ) // 2] + bytes([GZ[len(GZ) // 2] ^ 0xFF]) + GZ[len(GZ) // 2 + 1:]
READ_REFUSALS = [
    ("shorter than its header", WHOLE[:1500], message("readError", 1).strip()),
    ("width zero", patched(WHOLE, 768, ">i", 0), message("formatError", 1).strip()),
    ("more than 10000 lines", patched(WHOLE, 788, ">i", 10001), message("formatError", 1).strip()),
    ("rato below 1", patched(WHOLE, 800, ">f", 0.5), message("ratoError", 1).strip()),
    ("rato not a number", patched(WHOLE, 800, ">f", float("nan")), message("ratoError", 1).strip()),
    ("lines missing", WHOLE[:-100], message("tooShort", 1).strip()),
    ("compressed, cut short", GZ[:len(GZ) // 2], message("tooShort", 1).strip()),
    ("compressed, corrupt", CORRUPT_GZ, message("readError", 1).strip()),
    ("compressed, every line but cut before its check", GZ[:-1], message("readError", 1).strip()),
]


@pytest.mark.parametrize("data,message", [c[1:] for c in READ_REFUSALS], ids=[c[0] for c in READ_REFUSALS])
def test_read_refuses_as_the_program(tmp_path, program, data, message):
    (tmp_path / "bad.img").write_bytes(data)
    (tmp_path / "good.img").write_bytes(WHOLE)
    with pytest.raises(tarel.FormatError) as refused:
        tarel.read(tmp_path / "bad.img")
    # The program's message without the blanks around it (the rato's ends with one).
    assert str(refused.value) == message
    _, _, log = program("bad.img", 1, "good.img", 1, 0, 0, 0)
    assert message in [line.strip(" ") for line in log.splitlines()]


def test_paths_fail_as_open_does(tmp_path):
    for path, error in ((tmp_path / "missing.img", FileNotFoundError), (tmp_path, IsADirectoryError)):
        with pytest.raises(error) as failed:
            tarel.read(path)
        assert failed.value.filename == path
        with pytest.raises(error):
            open(path, "rb")
    with pytest.raises(TypeError, match="path must be a path"):
        tarel.read(42)
    assert tarel.read(str(write_to(tmp_path / "f.img"))).width == 300
    assert tarel.read(bytes(write_to(tmp_path / "g.img"))).width == 300


def test_a_path_with_a_nul_is_refused_as_open_refuses_it(tmp_path):
    frame = tarel.read(write_to(tmp_path / "f.img"))
    calls = {"read": tarel.read, "write": frame.write, "_decoded_start": lambda p: tarel._tarel._decoded_start(p, 6)}
    for name, call in calls.items():
        for path in (str(tmp_path / "f.img\0x"), bytes(tmp_path / "out\0x.img"), tmp_path / "out\0x.img"):
            with pytest.raises(ValueError) as refused:
                call(path)
            with pytest.raises(ValueError) as opened:
                open(path, "rb")
            assert str(refused.value) == str(opened.value) == "embedded null byte", (name, path)
    # Nothing was made under the name cut at the NUL.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["f.img"]


def write_to(path):
    path.write_bytes(WHOLE)
    return path


def test_write_never_replaces_and_leaves_nothing_when_it_fails(tmp_path):
    frame = tarel.read(write_to(tmp_path / "f.img"))
    (tmp_path / "taken.img").write_bytes(b"keep me")
    with pytest.raises(FileExistsError):
        frame.write(tmp_path / "taken.img")
    assert (tmp_path / "taken.img").read_bytes() == b"keep me"
    with pytest.raises(FileExistsError):
        frame.write(tmp_path)
    with pytest.raises(FileNotFoundError):
        frame.write(tmp_path / "no-such-folder" / "out.img")
    # A file size limit fails a write as a full disk does (Python ignores SIGXFSZ).
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096 + 1000, hard))
    try:
        with pytest.raises(OSError) as failed:
            frame.write(tmp_path / "limited.img")
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    assert failed.value.errno == errno.EFBIG
    assert not (tmp_path / "limited.img").exists()


def test_from_intensities_refuses_what_it_cannot_encode(tmp_path):
    frame = tarel.read(write_to(tmp_path / "f.img"))
    cases = [
        ([[1] * 300] * 10, TypeError, "must be a numpy.ndarray, not list"),
        (np.zeros((10, 300), complex), TypeError, "integer or float array, not dtype complex128"),
        (np.zeros((10, 300), bool), TypeError, "integer or float array, not dtype bool"),
        (np.zeros((10, 300), object), TypeError, "integer or float array, not dtype object"),
        (np.zeros((300, 10)), ValueError, r"the frame's shape \(10, 300\), not \(300, 10\)"),
        (np.zeros(3000), ValueError, r"not \(3000,\)"),
    ]
    for values, error, text in cases:
        with pytest.raises(error, match=text):
            tarel.Frame.from_intensities(frame, values)


PROPERTIES = ["header", "width", "height", "rato", "largest_value", "header_byte_order", "pixel_byte_order", "stored"]


def test_an_argument_of_a_wrong_type_is_named(tmp_path):
    frame = tarel.read(write_to(tmp_path / "f.img"))
    values = frame.intensities()
    path = "path must be a path (str, bytes or os.PathLike), not "
    cases = [
        (tarel.read, (42,), path + "int"),
        (frame.write, (None,), path + "NoneType"),
        (tarel.Frame.write, ("frame", tmp_path / "out.img"), "self must be a tarel.Frame, not str"),
        (tarel.Frame.intensities, (values,), "self must be a tarel.Frame, not ndarray"),
        (tarel.Frame.__repr__, (1.5,), "self must be a tarel.Frame, not float"),
        (tarel.Frame.from_intensities, ("frame", values), "frame must be a tarel.Frame, not str"),
        (tarel.Frame.from_intensities, (frame, values.tolist()), "intensities must be a numpy.ndarray, not list"),
        (tarel.combine, (None, 1, frame, 1, 0, 0, 0), "frame1 must be a tarel.Frame, not NoneType"),
        (tarel.combine, (frame, 1, values, 1, 0, 0, 0), "frame2 must be a tarel.Frame, not ndarray"),
        (tarel._tarel._decoded_start, (42, 6), path + "int"),
        (tarel._tarel._decoded_start, (tmp_path / "f.img", "6"), "count must be an int, not str"),
    ] + [(getattr(tarel.Frame, name).fget, (7,), "self must be a tarel.Frame, not int") for name in PROPERTIES]
    for call, arguments, text in cases:
        with pytest.raises(TypeError) as refused:
            call(*arguments)
        assert str(refused.value) == text
    assert not (tmp_path / "out.img").exists()
    with pytest.raises(ValueError, match="^count must not be negative$"):
        tarel._tarel._decoded_start(tmp_path / "f.img", -1)


def test_combine_refuses_wrong_arguments(tmp_path):
    frame = tarel.read(write_to(tmp_path / "f.img"))
    cases = [
        ((frame, 1, frame, 1, "left", 0, 0), ValueError, 'dx must be an int or "auto", not \'left\''),
        ((frame, 1, frame, 1, 1.5, 0, 0), TypeError, 'dx must be an int or "auto", not float'),
        ((frame, 1, frame, 1, 0, None, 0), TypeError, 'dz must be an int or "auto", not NoneType'),
        ((frame, 1, frame, 1, 0, 0, 0.5), TypeError, "pad must be an int, not float"),
        ((frame, "1", frame, 1, 0, 0, 0), TypeError, "c1 must be a real number, not str"),
        ((frame, 1, frame, True, 0, 0, 0), TypeError, "c2 must be a real number, not bool"),
        # The program reads no coefficient as NaN (it refuses the text nan).
        ((frame, float("nan"), frame, 1, 0, 0, 0), ValueError, "c1 must not be NaN"),
        ((frame, 1, frame, np.float32("nan"), 0, 0, 0), ValueError, "c2 must not be NaN"),
    ]
    for arguments, error, text in cases:
        with pytest.raises(error, match=text):
            tarel.combine(*arguments)
    # Offsets beyond 32 bits saturate, as the program reads them, and leave no overlap.
    with pytest.raises(tarel.RunError, match="Invalid Arguments."):
        tarel.combine(frame, 1, frame, 1, 2**40, 0, 0)
    # numpy's integers and floats are numbers like any other.
    same = tarel.combine(frame, np.float32(1), frame, np.int64(0), np.int32(0), np.int16(0), np.int64(2**40))
    assert (same.stored == 0xFFFF).all()  # the pad saturated to 2^31 - 1
