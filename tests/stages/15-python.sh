#!/usr/bin/env bash
# The Python package: built with the program (a build that cannot make it fails here), and
# its tests (tests/python, pytest) against that build's program and tools.
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
dir="${TAREL_BUILD_ROOT:-build}/ci-python"
# The first python3 on PATH may be one without numpy or pytest: take the first that has both.
python=""
for candidate in $(type -ap python3) /usr/bin/python3; do
  if "$candidate" -c "import numpy, pytest" 2>/dev/null; then python=$candidate; break; fi
done
if [ -z "$python" ]; then
  echo "15-python: no python3 that imports numpy and pytest (Debian: python3-numpy python3-pytest)" >&2
  exit 1
fi
cmake -S . -B "$dir" -G Ninja -DTAREL_WERROR=ON -DTAREL_PYTHON=ON -DBUILD_TESTING=OFF -DTAREL_TOOLS=ON \
  -DPython3_EXECUTABLE="$python"
cmake --build "$dir" -j "$TAREL_JOBS"
TAREL_BUILD="$PWD/$dir" "$python" -m pytest -q -p no:cacheprovider tests/python
