#!/usr/bin/env bash
# The Python package and the programs in a Python environment by the standard tools, as the
# README's "Installing into a Python environment" gives them. From a clean copy of the tree
# (its files as git knows them, no build folder), in a fresh venv that sees Debian's packages
# (numpy, dxtbx): pip install, what the environment then has, and pip uninstall leaving no
# file of it. Then python3 -m build on the CMake folder that pip's build made: one wheel, its
# name and RECORD, installed by python3 -m installer into a second venv with the same checks.
# Last, builds that lack cmake, a compiler, pybind11 or a decoder's headers: each refused
# with a line naming what is missing.
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
export TAREL_JOBS
cd "$TAREL_TOP"
source tests/support/python-build.bash
python_that_imports 17-wheel "numpy, dxtbx, setuptools, wheel, build, installer, pip" \
  "python3-numpy python3-cctbx python3-setuptools python3-wheel python3-build python3-installer python3-pip"
fail() {
  echo "17-wheel: $*" >&2
  exit 1
}
version=$(sed -n 's/^project(tarel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
work="$PWD/${TAREL_BUILD_ROOT:-build}/ci-wheel"
rm -rf "$work"
mkdir -p "$work"
# The environments' Python sees neither the caller's PYTHONPATH nor a user site.
unset PYTHONPATH
export PYTHONNOUSERSITE=1
# Debian's cctbx finds its build under sys.prefix, which in a venv is the venv's: it is named.
LIBTBX_BUILD=$("$python" -c 'import sys; print("%s/lib/cctbx/python%d.%d" % (sys.prefix, *sys.version_info[:2]))')
export LIBTBX_BUILD

# clean_copy DIR: the tree's files (tree-files.bash); build folders stay out.
source tests/support/tree-files.bash
clean_copy() {
  mkdir -p "$1"
  # shellcheck disable=SC2119 # every file: no patterns
  tree_files |
    tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C "$1"
}
# new_venv DIR: a fresh venv over Debian's packages, and the list of its files.
new_venv() {
  "$python" -m venv --system-site-packages "$1" || fail "python3 -m venv failed (Debian: python3-venv)"
  find "$1" ! -type d | sort >"$1.files"
}
# check_environment VENV WHAT: the programs and the package as VENV has them after WHAT.
check_environment() {
  local venv=$1 what=$2 name
  echo "17-wheel: after $what:"
  # Every program the CMake install puts in bin, on the environment's PATH.
  for name in "${programs[@]}"; do
    [ -x "$venv/bin/$name" ] || fail "after $what, $venv/bin has no $name"
  done
  for name in tarel tarel-batch; do
    [ "$(PATH="$venv/bin:$PATH" "$name" --version)" = "$name $version" ] ||
      fail "after $what, $name --version says: $(PATH="$venv/bin:$PATH" "$name" --version 2>&1)"
  done
  echo "17-wheel: $venv/bin: ${programs[*]}; tarel and tarel-batch say $version"
  # A frame that tarel wrote, for dxtbx to choose a class for.
  local frames="$venv.frames"
  rm -rf "$frames"
  mkdir "$frames"
  "$venv/bin/raxis-frames" --width 200 --height 100 "$frames/frame_001.img" "$frames/background.img" >/dev/null
  "$venv/bin/tarel" -rax "$frames/frame_001.img" 1 "$frames/background.img" -1 auto auto 0 \
    "$frames/subtracted_001.img" "$frames/errorLog.txt" >/dev/null || fail "after $what, tarel failed: $(cat "$frames/errorLog.txt")"
  (cd "$frames" && "$venv/bin/python" "$TAREL_TOP/tests/install/environment_check.py" "$version" subtracted_001.img) ||
    fail "after $what, the environment's Python does not see tarel as it should (above)"
}
# uninstall VENV WHAT: pip uninstall leaves no file of what WHAT put in (pip keeps the
# emptied folders above those it removes, as for any package).
uninstall() {
  local venv=$1 what=$2 left gone
  "$venv/bin/python" -m pip uninstall -y tarel
  left=$(find "$venv" ! -type d | sort | comm -13 "$venv.files" -)
  [ -z "$left" ] || fail "pip uninstall tarel after $what left: ${left//$'\n'/ }"
  ! "$venv/bin/python" -c 'import tarel' 2>/dev/null || fail "tarel still imports after pip uninstall"
  gone=$(comm -23 "$venv.files" <(find "$venv" ! -type d | sort))
  [ -z "$gone" ] || fail "pip install and uninstall after $what took away: ${gone//$'\n'/ }"
  echo "17-wheel: pip uninstall tarel after $what left no file of it in $venv"
}

echo "17-wheel: pip install --no-build-isolation --no-index, from a clean copy into a fresh venv"
clean_copy "$work/tree"
new_venv "$work/venv"
started=$SECONDS
"$work/venv/bin/python" -m pip install --no-build-isolation --no-index "$work/tree"
echo "17-wheel: pip built and installed tarel in $((SECONDS - started)) s"
# The CMake folder of that build, and what its whole install (every component) puts in bin:
# the wheel's programs, the five named here among them.
cmake_folder=$(dirname "$(find "$work/tree/build" -maxdepth 3 -name CMakeCache.txt | head -n 1)")
[ -d "$cmake_folder/python" ] || fail "pip's build made no CMake folder under $work/tree/build"
cmake --install "$cmake_folder" --prefix "$work/stage" >/dev/null || fail "cmake --install $cmake_folder failed"
mapfile -t programs < <(cd "$work/stage/bin" && ls)
for name in tarel raxis-info raxis-frames raxis-stack tarel-batch; do
  [[ " ${programs[*]} " == *" $name "* ]] || fail "the CMake install's bin has no $name, but: ${programs[*]}"
done
check_environment "$work/venv" "pip install"
uninstall "$work/venv" "pip install"

echo "17-wheel: python3 -m build --no-isolation --wheel, on the CMake folder of pip's build"
clean_copy "$work/tree-wheel"
TAREL_CMAKE_BUILD_DIR="$cmake_folder" "$python" -m build --no-isolation --wheel --outdir "$work/dist" "$work/tree-wheel"
mapfile -t wheels < <(cd "$work/dist" && ls)
[ ${#wheels[@]} -eq 1 ] || fail "python3 -m build made ${wheels[*]}"
# The name carries the version, this Python's tags and the platform's.
tag=$("$python" -c 'import sys, sysconfig; v = "cp%d%d" % sys.version_info[:2]
print(v + "-" + v + "-" + sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
[ "${wheels[0]}" = "tarel-$version-$tag.whl" ] || fail "the wheel is ${wheels[0]}, not tarel-$version-$tag.whl"
wheel="$work/dist/${wheels[0]}"
# RECORD names every other member once, with its size and SHA-256; the package is the files
# the build lists, the scripts the CMake install's programs.
"$python" - "$wheel" "$cmake_folder/python/package-files.txt" "${programs[@]}" <<'EOF' || fail "${wheels[0]} is not as it should be (above)"
import base64
import csv
import hashlib
import io
import sys
import zipfile

wheel, listing, programs = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
with zipfile.ZipFile(wheel) as archive:
    names = [name for name in archive.namelist() if not name.endswith("/")]
    record_name = [name for name in names if name.endswith(".dist-info/RECORD")]
    assert len(record_name) == 1, names
    rows = list(csv.reader(io.TextIOWrapper(archive.open(record_name[0]), encoding="utf-8")))
    listed = [row[0] for row in rows]
    assert sorted(listed) == sorted(names) and len(set(listed)) == len(listed), (listed, names)
    for path, digest, size in rows:
        if path == record_name[0]:
            assert (digest, size) == ("", ""), (path, digest, size)
            continue
        content = archive.read(path)
        expected = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode()
        assert (digest, size) == (expected, str(len(content))), (path, digest, size)
    package = sorted(name[len("tarel/"):] for name in names if name.startswith("tarel/"))
    with open(listing) as f:
        assert package == sorted(f.read().split()), package
    scripts = sorted(name.rsplit("/", 1)[1] for name in names if "/scripts/" in name)
    assert scripts == programs, (scripts, programs)
print(f"17-wheel: {len(rows) - 1} members of the wheel as its RECORD says; the package and {len(programs)} programs")
EOF
echo "17-wheel: python3 -m installer into a second fresh venv"
new_venv "$work/venv2"
# Without bytecode: installer 0.6 leaves what it compiles out of RECORD, so pip would not know it.
"$work/venv2/bin/python" -m installer --no-compile-bytecode "$wheel"
check_environment "$work/venv2" "python3 -m installer"
uninstall "$work/venv2" "python3 -m installer"

# A build without what it needs stops with a line naming what is missing.
refused() { # WHAT TEXT ENVIRONMENT...: made to miss WHAT by ENVIRONMENT, its message ends with TEXT
  local what=$1 text=$2 output
  shift 2
  rm -rf "$work/refused-build"
  if output=$(env "$@" TAREL_CMAKE_BUILD_DIR="$work/refused-build" "$work/venv/bin/python" -m pip wheel \
      --no-build-isolation --no-index --no-deps -w "$work/refused" "$work/tree-wheel" 2>&1); then
    fail "a build without $what made a wheel"
  fi
  grep -qF "error: tarel's build cannot find what it needs: $text" <<<"$output" ||
    fail "a build without $what did not say so: $output"
  echo "17-wheel: without $what: $(grep -F "cannot find what it needs" <<<"$output" | sed 's/^ *//')"
}
mkdir "$work/no-cmake"
ln -s "$(command -v c++)" "$work/no-cmake/c++"
refused cmake "cmake (Debian: cmake)" PATH="$work/no-cmake"
refused "a C++ compiler" "a C++ compiler (CXX=$work/no-such-compiler) (Debian: g++)" CXX="$work/no-such-compiler"
refused pybind11 "pybind11 (Debian: pybind11-dev)" CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON
refused "zlib's headers" "zlib's headers (Debian: zlib1g-dev)" CMAKE_ARGS=-DCMAKE_IGNORE_PATH=/usr/include
# The CMake install of the package, for a Python without the standard tools (a venv with no
# pip that sees none of Debian's packages), stops naming each of them.
"$python" -m venv --without-pip "$work/bare"
if output=$("$work/bare/bin/python" python/install_package.py --build "$cmake_folder" --version "$version" \
    --prefix "$work/bare-prefix" 2>&1); then
  fail "the install of the package for a Python without setuptools, wheel and installer went on"
fi
expected="the install of the Python package tarel needs, for $work/bare/bin/python: setuptools (Debian: python3-setuptools), wheel (Debian: python3-wheel), installer (Debian: python3-installer)"
[ "$output" = "$expected" ] || fail "the install for a Python without the standard tools said: $output"
[ ! -e "$work/bare-prefix" ] || fail "the install for a Python without the standard tools left $work/bare-prefix"
echo "17-wheel: without setuptools, wheel and installer: $output"
