#!/usr/bin/env bash
# DIALS reads tarel's frames through the Python package's dxtbx format class: the package
# installed into a scratch prefix, that prefix on the path, and dials.import,
# dials.estimate_gain and dials.find_spots run on frames of every kind tarel reads and writes.
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
# The build of 15-python, so that after that stage nothing is built again. CI installs
# DIALS: a python3 that cannot import it fails the stage.
source tests/support/python-build.bash
python_package_build 16-dials "dials, dxtbx, numpy, pytest" "python3-dials dials python3-pytest"
prefix="$PWD/${TAREL_BUILD_ROOT:-build}/ci-dials-prefix"
rm -rf "$prefix"
cmake --install "$dir" --prefix "$prefix"
site=$("$python" python/install_dir.py "$prefix")
# The install's list of what it made names every file under the fresh prefix, so that the
# README's removal of an install can go by it.
manifest="$(cd "$dir" && pwd)/install_manifest.txt"
unlisted=$(find "$prefix" ! -type d | sort | comm -23 - <(sort "$manifest"))
[ -z "$unlisted" ] || { echo "16-dials: $manifest leaves out: ${unlisted//$'\n'/ }" >&2; exit 1; }
export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
export TAREL="$prefix/bin/tarel" RAXIS_FRAMES="$prefix/bin/raxis-frames" RAXIS_INFO="$prefix/bin/raxis-info"
# From outside the checkout, so that the package imported is the installed one.
cd "$prefix"
"$python" -m pytest -p no:cacheprovider -s -q "$TAREL_TOP/tests/dials"
# The interop check of dxtbx's own R-AXIS class holds where the package is installed too,
# whose format class dxtbx then chooses for these files.
"$python" "$TAREL_TOP/tests/interop/dxtbx_check.py" "$TAREL" "$RAXIS_FRAMES"
# The README's removal of an install (Calling tarel), on this prefix: the files the manifest
# lists, then the package's folders, which hold what Python compiled since. Nothing of the
# install is left, and tarel no longer imports.
xargs -d '\n' rm -f <"$manifest"
rm -rf "$site/tarel" "$site"/tarel-*.dist-info "$prefix/share/doc/tarel"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || { echo "16-dials: the README's removal of the install left: ${left//$'\n'/ }" >&2; exit 1; }
if "$python" -c 'import tarel' 2>/dev/null; then
  echo "16-dials: tarel still imports from $site after the README's removal of the install" >&2
  exit 1
fi
echo "16-dials: the README's removal of the install left no file under $prefix"
