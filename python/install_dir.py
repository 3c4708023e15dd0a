"""Prints the folder under PREFIX where this Python looks for packages: the one on its
sys.path (or its user site) under PREFIX, else PREFIX/lib/pythonX.Y/site-packages, which
PYTHONPATH must then name."""
import os
import site
import sys
import sysconfig

prefix = os.path.abspath(sys.argv[1])
candidates = list(sys.path) + [site.getusersitepackages()]
for folder in candidates:
    folder = os.path.abspath(folder) if folder else ""
    if os.path.basename(folder) in ("site-packages", "dist-packages") and os.path.dirname(folder).startswith(prefix + os.sep):
        print(folder)
        break
else:
    print(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}))
