#!/usr/bin/env bash
# clang++ with AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite, unit and
# end-to-end: the tarel the end-to-end tests run is built with the same flags. Any report fails
# the stage: reports abort the process (so a child's status is no longer 0 or 1) and are also
# written to log files, which must stay absent.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
dir="${TAREL_BUILD_ROOT:-build}/ci-sanitize"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAREL_WERROR=ON -DCMAKE_CXX_FLAGS="$flags"
cmake --build "$dir" -j "$TAREL_JOBS"
reports="$(cd "$dir" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="abort_on_error=1:halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="abort_on_error=1:halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports:"
  for report in "$reports"/*; do echo "--- $report"; cat "$report"; done
  status=1
fi
exit "$status"
