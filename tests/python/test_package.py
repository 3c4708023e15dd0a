"""The package as users meet it: its names, help texts and stub, its version, and an install
that importlib.metadata sees."""
import ast
import os
import re
import subprocess
import sys

import numpy as np

import tarel
from messages import message
from raxis_bytes import write_frame

API = {"read", "combine", "stack", "Frame", "FormatError", "RunError", "__version__"}
FRAME = {"header", "width", "height", "rato", "largest_value", "header_byte_order", "pixel_byte_order", "stored",
         "intensities", "from_intensities", "write"}
# Frames with the header a user means.
API |= {"new_frame"}
FRAME |= {"with_header"}


def project_version():
    top = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(tarel VERSION ([0-9.]+)", f.read()).group(1)


def stub():
    return ast.parse(open(os.path.join(os.path.dirname(tarel.__file__), "_tarel.pyi")).read())


def test_names_and_stub_agree():
    assert API <= set(dir(tarel)) and FRAME <= set(dir(tarel.Frame))
    top = {node.name for node in stub().body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert top == {"read", "combine", "stack", "Frame", "FormatError", "RunError"} | {"new_frame"}
    frame = next(node for node in stub().body if isinstance(node, ast.ClassDef) and node.name == "Frame")
    assert {node.name for node in frame.body if isinstance(node, ast.FunctionDef)} == FRAME
    assert issubclass(tarel.FormatError, Exception) and issubclass(tarel.RunError, Exception)


def call_and_names(node):
    """A function's call as the stub gives it (self and cls left out; keyword-only arguments
    after `*` with their defaults, the rest of the keywords as `**name`), and every name in it."""
    names = [a.arg for a in node.args.args if a.arg not in ("self", "cls")]
    # An argument with a default is written name=default, its strings in double quotes.
    defaults = [None] * (len(node.args.args) - len(node.args.defaults)) + node.args.defaults
    parts = [a.arg if d is None else f"{a.arg}={ast.unparse(d)}".replace("'", '"')
             for a, d in zip(node.args.args, defaults) if a.arg not in ("self", "cls")]
    if node.args.kwonlyargs:
        parts.append("*")
        parts += [f"{a.arg}={ast.unparse(d)}".replace("'", '"')
                  for a, d in zip(node.args.kwonlyargs, node.args.kw_defaults)]
        names += [a.arg for a in node.args.kwonlyargs]
    if node.args.kwarg:
        parts.append("**" + node.args.kwarg.arg)
        names.append(node.args.kwarg.arg)
    return f"{node.name}({', '.join(parts)})", names


def test_every_name_is_documented_with_the_arguments_it_takes(tmp_path):
    # Each function's help begins with its call as the stub gives it, then a blank line and a
    # text that names every argument; the names are the keywords the call takes.
    frame_class = next(node for node in stub().body if isinstance(node, ast.ClassDef) and node.name == "Frame")
    functions = [(node, getattr(tarel, node.name)) for node in stub().body if isinstance(node, ast.FunctionDef)]
    functions += [(node, getattr(tarel.Frame, node.name)) for node in frame_class.body
                  if isinstance(node, ast.FunctionDef) and not any(
                      isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list)]
    assert {node.name for node, _ in functions} == {"read", "combine", "stack", "intensities", "from_intensities",
                                                    "write"} | {"new_frame", "with_header"}
    for node, thing in functions:
        signature, names = call_and_names(node)
        call, blank, *text = thing.__doc__.split("\n")
        assert call.startswith(f"{signature} -> ") and blank == "" and text, call
        for name in names:
            assert re.search(rf"\b{name}\b", "\n".join(text)), (node.name, name)
    # Every public name has a text of its own, written as text (no escape left in it).
    for thing in [tarel, tarel.read, tarel.combine, tarel.stack, tarel.new_frame, tarel.Frame, tarel.FormatError,
                  tarel.RunError] + \
            [getattr(tarel.Frame, name) for name in FRAME]:
        first = thing.__doc__.split("\n")[0]
        assert first[:1].isupper() or re.match(r'\w+\(|"', first), thing
        assert "\\n" not in thing.__doc__ and "\\t" not in thing.__doc__, thing

    write_frame(tmp_path / "f.img", np.zeros((2, 300), np.uint16))
    frame = tarel.read(path=tmp_path / "f.img")
    frame = tarel.Frame.from_intensities(frame=frame, intensities=frame.intensities())
    tarel.combine(frame1=frame, c1=1, frame2=frame, c2=-1, dx=0, dz=0, pad=0).write(path=tmp_path / "out.img")
    tarel.stack(frames_or_paths=[frame], op="max", clip=None, scale=1.0, pad=0).write(path=tmp_path / "max.img")
    assert (tmp_path / "out.img").exists()
    made = tarel.new_frame(width=3, height=2, header_byte_order="little", pixel_byte_order="big", rato=2,
                           pixel_size_mm=0.2, instrument="RAXIS", date="2026-05-17")
    assert made.with_header(frame_number=4).header["frame_number"] == 4


def test_installed_package_is_seen_by_importlib_metadata(tmp_path, build):
    assert tarel.__version__ == project_version()
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    sites = [p for p in prefix.glob("lib/python3*/*-packages")]
    assert len(sites) == 1, list(prefix.rglob("*"))
    check = ("import importlib.metadata as m, tarel; "
             "print(tarel.__file__); print(m.version('tarel'), tarel.__version__); "
             "print(sorted(f.name for f in m.files('tarel')))")
    shown = subprocess.run([sys.executable, "-c", check], env={**os.environ, "PYTHONPATH": str(sites[0])},
                           cwd=tmp_path, check=True, capture_output=True, text=True).stdout.splitlines()
    assert shown[0].startswith(str(sites[0]))
    assert shown[1] == f"{project_version()} {project_version()}"
    assert "METADATA" in shown[2] and "RECORD" in shown[2] and "__init__.py" in shown[2]


# The name in tarel._facts of each text of the tests' copy of the messages.
FACTS_OF_MESSAGES = {
    "formatNotice": "FORMAT_NOTICE", "savedNotice": "SAVED_NOTICE", "invalid": "INVALID_ARGUMENTS",
    "errorLogRefused": "ERRORLOG_REFUSED", "errorLogUnwritable": "ERRORLOG_UNWRITABLE", "success": "SUCCESS",
    "pixelSize": "PIXEL_SIZE_MISMATCH", "centres": "CENTRES_NOT_RECORDED", "outputExists": "OUTPUT_EXISTS",
    "cannotCreate": "CANNOT_CREATE", "writeError": "WRITE_ERROR", "noMemory": "NO_MEMORY",
    "interrupted": "INTERRUPTED", "removed": "OUTPUT_REMOVED",
}
FACTS_OF_FILE_MESSAGES = {"openFailed": "OPEN_FAILED", "readError": "READ_ERROR", "tooShort": "TOO_SHORT",
                          "formatError": "FORMAT_INCORRECT", "ratoError": "RATO_OUT_OF_RANGE"}


def test_the_facts_module_holds_the_programs_rules(tmp_path):
    from tarel import _facts

    for name, fact in FACTS_OF_MESSAGES.items():
        assert getattr(_facts, fact) == message(name), fact
    for name, fact in FACTS_OF_FILE_MESSAGES.items():
        assert getattr(_facts, fact) == (message(name, 1), message(name, 2)), fact
    assert _facts.RUN_LINE_FORMAT % (_facts.PROGRAM_NAME, "a.img", "b.img") == message("runLine", "a.img", "b.img")
    assert _facts.RUN_LINE_START == "tarel on "
    assert [tuple(c) for c in _facts.COMPRESSIONS] == [
        ("gzip", "gz", b"\x1f\x8b"), ("bzip2", "bz2", b"BZh"), ("xz", "xz", b"\xfd7zXZ\0"),
        ("zstd", "zst", b"\x28\xb5\x2f\xfd")]
    assert (_facts.BLOCK_SIZE, _facts.HEADER_LENGTH, _facts.OLD_LAYOUT_HEADER_LENGTH, _facts.DOS_ROUNDING_UNIT) == \
        (1024, 2048, 2048, 512)
    rows = {f.name: tuple(f[1:]) for f in _facts.IP_HEADER_FIELDS}
    assert (rows["memo"], rows["xPixels"], rows["rato"], rows["reserved844"]) == (
        (92, "Text", 80, "memo"), (768, "Int32", 1, "x_pixels"), (800, "Float32", 1, "rato"), (844, "Text", 180, ""))
    markers = [next(tuple(f[1:3]) for f in table if f.name == "pixelOrderMarker")
               for table in (_facts.EXT_BLOCK_DOS_FIELDS, _facts.EXT_BLOCK_STD_FIELDS)]
    assert markers == [(26, "Int16"), (72, "Int32")]
    # The keys listed are the header dictionary's, in its order.
    write_frame(tmp_path / "f.img", np.zeros((2, 300), np.uint16))
    assert [f.key for f in _facts.IP_HEADER_FIELDS if f.key] == list(tarel.read(tmp_path / "f.img").header)
