#!/usr/bin/env bash
# clang++ with AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite, unit and
# end-to-end: the tarel the end-to-end tests run is built with the same flags. Then the
# Python package's tests (tests/python) on the compiled module and the run library it links,
# built with g++ and the same checks. Any report fails the stage: reports abort the process
# (so a child's status is no longer 0 or 1, and pytest fails), and are also written to log
# files, which must stay absent, or to the stage's output, in which none may appear.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
dir="${TAREL_BUILD_ROOT:-build}/ci-sanitize"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
checks="abort_on_error=1:halt_on_error=1"
asan_checks="$checks:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAREL_WERROR=ON -DCMAKE_CXX_FLAGS="$flags"
cmake --build "$dir" -j "$TAREL_JOBS"
reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
status=0
ASAN_OPTIONS="$asan_checks:detect_leaks=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="$checks:print_stacktrace=1:log_path=$reports/ubsan" \
  ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS" || status=$?

# The Python package, with g++, whose runtime is one shared library (clang's module would
# need -shared-libasan and clang's runtime). The interpreter is not instrumented, so that
# runtime must come first in it: libasan preloaded, with libstdc++, without which ASan cannot
# intercept the first C++ exception (the interpreter loads no C++ library of its own). Python's own allocations live
# until exit: no leak checks. A Debug build (-O0), as the line kernels' -O3 would take most
# of the time this part adds. With g++, UBSan reports go to standard error whatever log_path
# says: pytest leaves that where it is (--capture=sys), and it is searched afterwards.
source tests/support/python-build.bash
python_that_imports 20-sanitize "numpy, pytest" "python3-numpy python3-pytest"
python_dir="${TAREL_BUILD_ROOT:-build}/ci-sanitize-python"
cmake -S . -B "$python_dir" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DTAREL_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$flags" -DTAREL_PYTHON=ON -DBUILD_TESTING=OFF -DPython3_EXECUTABLE="$python"
# The package, the program it is compared with, raxis-info, whose keys the header has, and
# raxis-stack, whose bytes tarel.stack must give.
cmake --build "$python_dir" -j "$TAREL_JOBS"
cmake --build "$python_dir" -j "$TAREL_JOBS" --target raxis-info raxis-stack
python_reports="$(cd "$python_dir" && pwd)/sanitizer-reports"
rm -rf "$python_reports"
mkdir -p "$python_reports"
output="$python_dir/pytest-output"
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS="$asan_checks:detect_leaks=0:log_path=$python_reports/asan" \
  UBSAN_OPTIONS="$checks:print_stacktrace=1:log_path=$python_reports/ubsan" \
  TAREL_BUILD="$PWD/$python_dir" "$python" -m pytest -q -p no:cacheprovider --capture=sys tests/python 2>&1 |
  tee "$output" || status=1

if compgen -G "$reports/*" >/dev/null || compgen -G "$python_reports/*" >/dev/null; then
  echo "sanitizer reports:"
  for report in "$reports"/* "$python_reports"/*; do
    if [ -f "$report" ]; then echo "--- $report"; cat "$report"; fi
  done
  status=1
fi
if grep -Eq '^==[0-9]+==ERROR: |: runtime error: ' "$output"; then
  echo "sanitizer reports in the Python tests' output (above)"
  status=1
fi
exit "$status"
