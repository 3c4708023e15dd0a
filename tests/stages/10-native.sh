#!/usr/bin/env bash
# Native builds with both compilers, warnings as errors, and the whole suite on each.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"

# The permission tests skip as root, whom permission bits do not stop, and CI runs as root:
# so they run once more as an unprivileged user (nobody, when the stage runs as root) and must
# pass there, not skip.
permission_tests=(Faults.OutputDirectoryWithoutWritePermission Faults.ErrorLogWithoutWritePermission
                  Faults.UnreadableInput)
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups --inh-caps=-all)
else
  user=$(id -un)
  as_user=()
fi
# A folder the user can reach for its TMPDIR and, where it cannot reach the build, a build
# of the test program; removed when the stage ends, passed or failed.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarel-unprivileged.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
if ! ${as_user[@]+"${as_user[@]}"} test -x "$scratch"; then
  echo "10-native: $user cannot reach $scratch; set TMPDIR to a folder it can reach" >&2
  exit 1
fi

# permission_tests_as_user CXX BUILD: the permission tests of BUILD's end-to-end program.
permission_tests_as_user() {
  local cxx=$1 build
  build=$(cd "$2" && pwd)
  if ! ${as_user[@]+"${as_user[@]}"} test -x "$build/tests/tarel_e2e_tests" -a -x "$build/tarel"; then
    # The build lies where the user cannot reach it (under /root, say). The test program runs
    # the programs at the paths it was built with, so it is built again where the user can.
    echo "10-native: $user cannot reach $build; building the end-to-end tests in $scratch/build-${cxx%++}"
    build="$scratch/build-${cxx%++}"
    (umask 022 && cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTAREL_WERROR=ON -DTAREL_PYTHON=OFF &&
      cmake --build "$build" -j "$TAREL_JOBS" --target tarel_e2e_tests)
  fi
  local tmp status=0
  tmp=$(mktemp -d "$scratch/tmp.XXXXXX")
  [ "$user" = "$(id -un)" ] || chown "$user:$(id -gn "$user")" "$tmp"
  (cd "$tmp" && ${as_user[@]+"${as_user[@]}"} env -i PATH=/usr/bin:/bin TMPDIR="$tmp" \
    "$build/tests/tarel_e2e_tests" --gtest_filter="$(IFS=:; echo "${permission_tests[*]}")") >"$scratch/report" 2>&1 ||
    status=$?
  cat "$scratch/report"
  if [ "$status" -ne 0 ] || grep -q '^\[  SKIPPED \]' "$scratch/report" ||
    ! grep -qx "\[  PASSED  \] ${#permission_tests[@]} tests\." "$scratch/report"; then
    echo "10-native: $cxx: the permission tests did not all pass as $user (above)" >&2
    exit 1
  fi
  echo "$cxx: the permission tests passed as $user: ${permission_tests[*]}"
}

for cxx in g++ clang++; do
  dir="${TAREL_BUILD_ROOT:-build}/ci-${cxx%++}"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DTAREL_WERROR=ON
  cmake --build "$dir" -j "$TAREL_JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS"
  permission_tests_as_user "$cxx" "$dir"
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
