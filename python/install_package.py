"""Installs the Python package tarel of a CMake build where the prefix's Python looks for
packages (install_dir.py), by the standard tools: setuptools makes the wheel of the package
alone from the build (setup.py), and installer's Python API installs the wheel's package and
its dist-info (never scripts or data: the CMake install has put the programs in place), with
the scheme this Python uses for the prefix and no bytecode. Any earlier install of tarel in
that folder goes first. Prints each path it wrote, without DESTDIR, one a line, for CMake's
install_manifest.txt.

    install_package.py --build DIR --version VERSION --prefix PREFIX [--destdir DIR] [--strip STRIP]
"""
import argparse
import csv
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

# Nothing compiled beside these sources, which may be read-only or another user's.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from install_dir import package_folder  # noqa: E402  (from this file's folder)

TOP = Path(__file__).resolve().parent.parent
NEEDED = [("setuptools", "python3-setuptools"), ("wheel", "python3-wheel"), ("installer", "python3-installer")]


def staged(destdir, path):
    """PATH under DESTDIR, as installer puts it there."""
    return Path(destdir, Path(path).relative_to(Path(path).anchor)) if destdir else Path(path)


def scheme(prefix, site):
    """The scheme this Python installs into PREFIX by: Debian's own for /usr (its default one
    names /usr/local), with the package's folder as install_dir.py chooses it."""
    prefix = os.path.abspath(prefix)
    name = "deb_system" if prefix == "/usr" and "deb_system" in sysconfig.get_scheme_names() else "posix_prefix"
    paths = sysconfig.get_paths(name, vars={"base": prefix, "platbase": prefix, "installed_base": prefix,
                                            "installed_platbase": prefix})
    return {"purelib": site, "platlib": site, "scripts": paths["scripts"], "data": paths["data"],
            "headers": os.path.join(paths["include"], "tarel")}


def package_wheel(build, version, strip, folder):
    """The wheel of the package alone, made by setuptools through its build backend, as a
    frontend calls it: from the project's top, in a process of its own."""
    env = {**os.environ, "TAREL_CMAKE_BUILD_DIR": build, "TAREL_WHEEL_CONTENTS": "package",
           "PYTHONDONTWRITEBYTECODE": "1"}
    if strip:
        env["TAREL_WHEEL_STRIP"] = strip
    hook = "import sys, setuptools.build_meta as backend; backend.build_wheel(sys.argv[1])"
    done = subprocess.run([sys.executable, "-c", hook, folder], cwd=TOP, env=env, capture_output=True, text=True)
    wheels = list(Path(folder).glob("*.whl"))
    if done.returncode != 0 or len(wheels) != 1:
        sys.stderr.write(done.stdout + done.stderr)
        sys.exit(f"the wheel of the Python package tarel could not be made from {build} (setuptools' output above)")
    if not wheels[0].name.startswith(f"tarel-{version}-"):
        sys.exit(f"{wheels[0].name} is not of the build's version {version}: configure {build} again")
    return wheels[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--destdir", default="")
    parser.add_argument("--strip", default="")
    args = parser.parse_args()
    missing = [f"{module} (Debian: {package})" for module, package in NEEDED
               if importlib.util.find_spec(module) is None]
    if missing:
        sys.exit(f"the install of the Python package tarel needs, for {sys.executable}: {', '.join(missing)}")
    from installer import install
    from installer.destinations import SchemeDictionaryDestination
    from installer.sources import WheelFile

    class PackageOnly(WheelFile):
        """The wheel's root, the package and its dist-info, less setuptools' top_level.txt,
        which no standard names."""

        def leaves_out(self, path):
            return path.startswith(self.data_dir + "/") or path == f"{self.dist_info_dir}/top_level.txt"

        @property
        def dist_info_filenames(self):
            return [name for name in super().dist_info_filenames if not self.leaves_out(f"{self.dist_info_dir}/{name}")]

        def get_contents(self):
            return (element for element in super().get_contents() if not self.leaves_out(element[0][0]))

    site = package_folder(args.prefix)
    root = staged(args.destdir, site)
    # installer writes no file over another: an earlier install goes, as pip's upgrade removes it.
    for old in [root / "tarel", *root.glob("tarel-*.dist-info")]:
        if old.is_dir() and not old.is_symlink():
            shutil.rmtree(old)
        elif old.exists() or old.is_symlink():
            old.unlink()
    with tempfile.TemporaryDirectory(prefix="tarel-install-") as folder:
        with PackageOnly.open(package_wheel(args.build, args.version, args.strip, folder)) as source:
            destination = SchemeDictionaryDestination(scheme(args.prefix, site), interpreter=sys.executable,
                                                      script_kind="posix", bytecode_optimization_levels=(),
                                                      destdir=args.destdir or None)
            install(source, destination, {"INSTALLER": b"cmake\n"})
            record = root / source.dist_info_dir / "RECORD"
    with open(record, newline="") as rows:
        for row in csv.reader(rows):
            print(os.path.normpath(os.path.join(site, row[0])))
    print(f"-- Python package tarel: {site}/tarel", file=sys.stderr)


if __name__ == "__main__":
    main()
