"""Prints the folder under PREFIX where this Python looks for packages: the one on its
sys.path (or its user site) under PREFIX, else PREFIX/lib/pythonX.Y/site-packages, which
PYTHONPATH must then name."""
import os
import site
import sys
import sysconfig


def package_folder(prefix):
    prefix = os.path.abspath(prefix)
    for folder in list(sys.path) + [site.getusersitepackages()]:
        folder = os.path.abspath(folder) if folder else ""
        # Under PREFIX itself, not under a prefix inside it: for /usr, /usr/lib/python3/dist-packages
        # and never /usr/local/lib/python3.X/dist-packages.
        inside = os.path.relpath(folder, prefix) if folder.startswith(prefix + os.sep) else ""
        if os.path.basename(folder) in ("site-packages", "dist-packages") and inside.startswith("lib"):
            return folder
    return sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    print(package_folder(sys.argv[1]))
