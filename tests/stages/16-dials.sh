#!/usr/bin/env bash
# DIALS reads tarel's frames through the Python package's dxtbx format class: the package
# installed into a scratch prefix, that prefix on the path, and dials.import,
# dials.estimate_gain and dials.find_spots run on frames of every kind tarel reads and writes.
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
# The build of 15-python, configured alike, so that after that stage nothing is built again.
dir="${TAREL_BUILD_ROOT:-build}/ci-python"
# The first python3 on PATH may be one without the Debian packages; DIALS's programs run
# under Debian's. CI installs DIALS, so one that cannot import it fails the stage.
python=""
for py in $(type -ap python3) /usr/bin/python3; do
  if "$py" -c "import dials, dxtbx, numpy, pytest" 2>/dev/null; then python=$py; break; fi
done
if [ -z "$python" ]; then
  echo "16-dials: no python3 imports dials, dxtbx, numpy and pytest (Debian: python3-dials dials python3-pytest)" >&2
  exit 1
fi
cmake -S . -B "$dir" -G Ninja -DTAREL_WERROR=ON -DTAREL_PYTHON=ON -DBUILD_TESTING=OFF -DTAREL_TOOLS=ON \
  -DPython3_EXECUTABLE="$python"
cmake --build "$dir" -j "$TAREL_JOBS"
prefix="$PWD/${TAREL_BUILD_ROOT:-build}/ci-dials-prefix"
rm -rf "$prefix"
cmake --install "$dir" --prefix "$prefix"
site=$("$python" python/install_dir.py "$prefix")
export PYTHONPATH="$site${PYTHONPATH:+:$PYTHONPATH}"
export TAREL="$prefix/bin/tarel" RAXIS_FRAMES="$prefix/bin/raxis-frames" RAXIS_INFO="$prefix/bin/raxis-info"
# From outside the checkout, so that the package imported is the installed one.
cd "$prefix"
"$python" -m pytest -p no:cacheprovider -s -q "$TAREL_TOP/tests/dials"
