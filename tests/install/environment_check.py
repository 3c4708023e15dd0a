"""What a Python environment into which tarel's wheel was installed gives its Python, run by
that environment's interpreter with no PYTHONPATH: the package from the environment's own
folder and of the project's version, the dxtbx format entry point in its metadata, and dxtbx
choosing that class for a frame tarel wrote.

Usage: environment_check.py VERSION FRAME
"""
import importlib.metadata
import os
import sys
import sysconfig

from dxtbx.format.Registry import get_format_class_for_file
import tarel

version, frame = sys.argv[1:]
failures = []


def check(what, holds):
    print(f"environment_check: {what}: {'yes' if holds else 'NO'}")
    if not holds:
        failures.append(what)


folder = os.path.realpath(sysconfig.get_paths()["platlib"])
check(f"tarel imported from {folder}", os.path.realpath(tarel.__file__).startswith(folder + os.sep))
check(f"tarel.__version__ is {version}", tarel.__version__ == version)
check(f"importlib.metadata's version of tarel is {version}", importlib.metadata.version("tarel") == version)
formats = [entry for entry in importlib.metadata.entry_points(group="dxtbx.format") if entry.dist.name == "tarel"]
check("tarel's one dxtbx.format entry point is tarel.dxtbx_format:FormatImagePlateExact",
      [entry.value for entry in formats] == ["tarel.dxtbx_format:FormatImagePlateExact"])

chosen = get_format_class_for_file(frame)
check(f"dxtbx chooses tarel's FormatImagePlateExact for {os.path.basename(frame)}",
      chosen is not None and (chosen.__module__, chosen.__name__) == ("tarel.dxtbx_format", "FormatImagePlateExact"))
sys.exit(1 if failures else 0)
