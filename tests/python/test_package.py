"""The package as users meet it: its names, help texts and stub, its version, and an install
that importlib.metadata sees."""
import ast
import os
import re
import subprocess
import sys

import tarel

API = {"read", "combine", "Frame", "FormatError", "RunError", "__version__"}
FRAME = {"header", "width", "height", "rato", "largest_value", "header_byte_order", "pixel_byte_order", "stored", "intensities",
         "from_intensities", "write"}


def project_version():
    top = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    with open(top) as f:
        return re.search(r"project\(tarel VERSION ([0-9.]+)", f.read()).group(1)


def test_names_help_and_stub_agree():
    assert API <= set(dir(tarel)) and FRAME <= set(dir(tarel.Frame))
    for thing in [tarel.read, tarel.combine, tarel.Frame, tarel.FormatError, tarel.RunError] + \
            [getattr(tarel.Frame, name) for name in FRAME]:
        assert thing.__doc__ and len(thing.__doc__) > 10, thing
    assert tarel.read.__doc__.startswith("read(path) -> Frame\n")
    stub = ast.parse(open(os.path.join(os.path.dirname(tarel.__file__), "_tarel.pyi")).read())
    top = {node.name for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert top == {"read", "combine", "Frame", "FormatError", "RunError"}
    frame = next(node for node in stub.body if isinstance(node, ast.ClassDef) and node.name == "Frame")
    assert {node.name for node in frame.body if isinstance(node, ast.FunctionDef)} == FRAME
    assert issubclass(tarel.FormatError, Exception) and issubclass(tarel.RunError, Exception)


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
