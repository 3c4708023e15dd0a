#!/usr/bin/env bash
# Native builds with both compilers, warnings as errors, and the whole suite on each.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
for cxx in g++ clang++; do
  dir="${TAREL_BUILD_ROOT:-build}/ci-${cxx%++}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTAREL_WERROR=ON
  cmake --build "$dir" -j "$TAREL_JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS"
  # The line kernel entries the exactness tests ran here (they skip those the CPU lacks).
  echo "$cxx: $("$dir/tests/tarel_run_tests" --gtest_filter='LineKernelChoice.*' | grep '^line kernel entries')"
done
# Without the decoders (TAREL_COMPRESSION off) everything still builds and passes, a
# compressed input then being read as the bytes it holds.
dir="${TAREL_BUILD_ROOT:-build}/ci-nodecoders"
cmake -S . -B "$dir" -G Ninja -DTAREL_COMPRESSION=OFF -DTAREL_WERROR=ON
cmake --build "$dir" -j "$TAREL_JOBS"
ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS"
# With tests off, only the library and the program build.
cmake -S . -B "${TAREL_BUILD_ROOT:-build}/ci-notest" -G Ninja -DBUILD_TESTING=OFF -DTAREL_WERROR=ON
cmake --build "${TAREL_BUILD_ROOT:-build}/ci-notest" -j "$TAREL_JOBS"
