"""tarel's wheel, made by the project's one CMake build: the Python package tarel, and the
programs that the CMake install puts in bin/ as the environment's scripts, with what they read
from share/ (tarel-batch's package, the manual pages) under the environment's prefix.

Environment:
  TAREL_CMAKE_BUILD_DIR  the CMake build folder to use: one that is configured is built as it
                         is, a new or empty one is configured here first; without it, a folder
                         of setuptools' build_temp, configured each time
  CMAKE_ARGS             more options for a configure made here
  TAREL_JOBS             the build's parallel jobs (else the CPUs this process may use)
  TAREL_WHEEL_CONTENTS   "package": the Python package alone, as TAREL_CMAKE_BUILD_DIR holds
                         it, nothing built (python/install_package.py, for the CMake install)
  TAREL_WHEEL_STRIP      with "package": the strip program for the compiled module
"""
import atexit
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext
from setuptools.errors import SetupError

from distutils.command.build_scripts import build_scripts  # setuptools' own, once setuptools is imported

TOP = Path(__file__).resolve().parent
PACKAGE_ONLY = os.environ.get("TAREL_WHEEL_CONTENTS", "") == "package"

# What a failed configure says, and what is missing then. Python's headers are looked for
# before the configure, so that its message for the Python package means pybind11.
CONFIGURE_FAILURES = [
    (r"No CMAKE_CXX_COMPILER could be found|is not a full path to an existing compiler",
     "a C++ compiler (Debian: g++)"),
    (r"Could NOT find ZLIB", "zlib's headers (Debian: zlib1g-dev)"),
    (r"Could NOT find BZip2", "libbz2's headers (Debian: libbz2-dev)"),
    (r"Could NOT find LibLZMA", "liblzma's headers (Debian: liblzma-dev)"),
    (r"libzstd not found", "libzstd's headers (Debian: libzstd-dev)"),
    (r"TAREL_PYTHON=ON needs", "pybind11 (Debian: pybind11-dev)"),
]


def project_version():
    found = re.search(r"^project\(tarel VERSION ([0-9][^\s)]*)", (TOP / "CMakeLists.txt").read_text(), re.M)
    if not found:
        raise SetupError("CMakeLists.txt's project() sets no version")
    return found.group(1)


def needs(missing):
    return SetupError("tarel's build cannot find what it needs: " + "; ".join(missing))


def missing_tools():
    """What the configure would fail for without saying so in one line."""
    missing = []
    if not shutil.which("cmake"):
        missing.append("cmake (Debian: cmake)")
    compiler = os.environ.get("CXX", "")
    named = shlex.split(compiler)[:1]
    if not (shutil.which(named[0]) if named else any(shutil.which(c) for c in ("c++", "g++", "clang++"))):
        missing.append(f"a C++ compiler{f' (CXX={compiler})' if compiler else ''} (Debian: g++)")
    headers = sysconfig.get_paths()["include"]
    if not Path(headers, "Python.h").is_file():
        missing.append(f"Python's development files for {sys.executable}, {headers}/Python.h (Debian: python3-dev)")
    return missing


def run(command, **options):
    print("$ " + shlex.join(str(word) for word in command), flush=True)
    return subprocess.run([str(word) for word in command], **options)


def configured(folder):
    return (folder / "CMakeCache.txt").is_file() and any((folder / f).is_file() for f in ("build.ninja", "Makefile"))


def configure(folder):
    # A configure that failed leaves a cache without a build file: start again from nothing, so
    # that the compiler and the generator are found anew.
    if not configured(folder):
        shutil.rmtree(folder / "CMakeFiles", ignore_errors=True)
        (folder / "CMakeCache.txt").unlink(missing_ok=True)
    command = ["cmake", "-S", TOP, "-B", folder, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
               "-DTAREL_TOOLS=ON", "-DTAREL_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
    if not configured(folder) and shutil.which("ninja") and "CMAKE_GENERATOR" not in os.environ:
        command += ["-G", "Ninja"]
    command += shlex.split(os.environ.get("CMAKE_ARGS", ""))
    done = run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout, end="", flush=True)
    if done.returncode != 0:
        missing = [what for said, what in CONFIGURE_FAILURES if re.search(said, done.stdout)]
        if missing:
            raise needs(missing)
        raise SetupError(f"CMake's configure of {folder} failed (its output above)")


def cmake_build(folder, given):
    missing = missing_tools()
    if missing:
        raise needs(missing)
    # A folder given and configured is built with its own options, as it is.
    if not (given and configured(folder)):
        configure(folder)
    jobs = os.environ.get("TAREL_JOBS") or str(len(os.sched_getaffinity(0)))
    if run(["cmake", "--build", folder, "--parallel", jobs]).returncode != 0:
        raise SetupError(f"the build in {folder} failed (the compiler's messages above)")


def is_module(name):
    return name.startswith("_tarel.") and not name.endswith((".py", ".pyi"))


def package_files(folder):
    """The package's files as the build makes them: the list the build writes, each file of it."""
    listing = folder / "python" / "package-files.txt"
    if not listing.is_file():
        raise SetupError(f"{folder} makes no Python package: it needs -DTAREL_PYTHON=ON")
    names = listing.read_text().split()
    for name in names:
        if is_module(name) and not name.endswith(sysconfig.get_config_var("EXT_SUFFIX")):
            raise SetupError(f"{folder} built the module {name} for another Python than {sys.executable}, which "
                             f"loads _tarel{sysconfig.get_config_var('EXT_SUFFIX')}: configure it with "
                             f"-DPython3_EXECUTABLE={sys.executable}")
        if not (folder / "python" / "tarel" / name).is_file():
            raise SetupError(f"{folder} has not built python/tarel/{name} yet: build it first")
    return [folder / "python" / "tarel" / name for name in names]


def staged_install(folder, stage):
    """The programs and what they read, as the CMake install lays them out under a prefix: the
    Python package is left out (it is the wheel's root), and so are Debian's documents."""
    shutil.rmtree(stage, ignore_errors=True)
    env = {name: value for name, value in os.environ.items() if name != "DESTDIR"}
    command = ["cmake", "--install", folder, "--prefix", stage, "--component", "Unspecified"]
    if run(command, env=env).returncode != 0:
        raise SetupError(f"the install of {folder} into {stage} failed (above)")
    scripts, data = [], {}
    for file in sorted(path for path in stage.rglob("*") if not path.is_dir()):
        place = file.relative_to(stage)
        if place.parent == Path("bin"):
            scripts.append(os.path.relpath(file))
        elif place.parts[:3] == ("share", "doc", "tarel"):
            continue
        elif place.parts[0] == "share":
            data.setdefault(str(place.parent), []).append(os.path.relpath(file))
        else:
            raise SetupError(f"the install puts {place}, for which the wheel has no place")
    return scripts, sorted(data.items())


class Build(build):
    """Runs the CMake build and takes the package into build_lib, the programs as scripts and
    the rest of the install as data, before setuptools' own steps, which then pack them."""

    def run(self):
        given = os.environ.get("TAREL_CMAKE_BUILD_DIR", "")
        folder = Path(given or Path(self.build_temp, "cmake")).resolve()
        if not PACKAGE_ONLY:
            cmake_build(folder, bool(given))
        files = package_files(folder)
        if not PACKAGE_ONLY:
            stage = Path(self.build_temp, "stage").resolve()
            self.distribution.scripts, self.distribution.data_files = staged_install(folder, stage)
        package = Path(self.build_lib, "tarel")
        # Only what this build makes: nothing an earlier build left in build_lib.
        shutil.rmtree(package, ignore_errors=True)
        package.mkdir(parents=True)
        for file in files:
            shutil.copyfile(file, package / file.name)
            # None executable, the compiled module neither, as Debian installs Python's modules.
            (package / file.name).chmod(0o644)
            if PACKAGE_ONLY and is_module(file.name) and os.environ.get("TAREL_WHEEL_STRIP"):
                if run([os.environ["TAREL_WHEEL_STRIP"], package / file.name]).returncode != 0:
                    raise SetupError(f"{os.environ['TAREL_WHEEL_STRIP']} could not strip {file.name}")
        super().run()


class BuildExt(build_ext):
    """The compiled module comes from the CMake build, which Build runs."""

    def run(self):
        pass


class BuildScripts(build_scripts):
    """The programs copied byte for byte; a Python script's #! line names the interpreter asked
    for (a wheel's "python", which the installer makes the environment's own)."""

    def copy_scripts(self):
        shutil.rmtree(self.build_dir, ignore_errors=True)
        os.makedirs(self.build_dir)
        written = []
        for script in self.scripts:
            content = Path(script).read_bytes()
            first, newline, rest = content.partition(b"\n")
            if re.fullmatch(rb"#![^\n]*python[0-9.]*", first):
                content = b"#!" + os.fsencode(self.executable) + newline + rest
            target = Path(self.build_dir, Path(script).name)
            target.write_bytes(content)
            target.chmod(0o755)
            written.append(str(target))
        return written, written


# setuptools' scratch (the egg-info too) goes under build/, or, for the CMake install, where
# nothing stays after the run.
scratch = "build"
if PACKAGE_ONLY:
    scratch = tempfile.mkdtemp(prefix="tarel-wheel-")
    atexit.register(shutil.rmtree, scratch, True)
os.makedirs(scratch, exist_ok=True)

setup(
    version=project_version(),
    packages=[],
    py_modules=[],
    ext_modules=[Extension("tarel._tarel", sources=[])],
    cmdclass={"build": Build, "build_ext": BuildExt, "build_scripts": BuildScripts},
    options={"build": {"build_base": scratch}, "egg_info": {"egg_base": scratch}},
    zip_safe=False,
)
