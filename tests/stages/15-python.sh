#!/usr/bin/env bash
# The Python package: built with the program (a build that cannot make it fails here), and
# its tests (tests/python, pytest) against that build's program and tools.
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
source tests/support/python-build.bash
python_package_build 15-python "numpy, pytest" "python3-numpy python3-pytest"
TAREL_BUILD="$PWD/$dir" "$python" -m pytest -q -p no:cacheprovider tests/python
