#!/usr/bin/env bash
# The big-endian host: an s390x cross build (warnings as errors) whose whole suite, unit and
# end-to-end, runs under qemu-s390x; the emulated program writing the same bytes as a native
# one from inputs of both byte orders; and, with tests and the decoders off, the program
# alone cross-built with a bare toolchain file that names only the compiler.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
root="${TAREL_BUILD_ROOT:-build}"
dir="$root/cross-s390x"
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TAREL_TOP/cmake/s390x-linux-gnu.cmake" -DTAREL_WERROR=ON
cmake --build "$dir" -j "$TAREL_JOBS"

# The target fuses multiply and add wherever it may: every compile must forbid it.
compiles=$(ninja -C "$dir" -t commands | grep -E -- ' -c [^ ]*/(src|tests|tools|fuzz)/' || true)
if [ -z "$compiles" ] || grep -v -- '-ffp-contract=off' <<<"$compiles" | grep -q . || grep -q -- '-ffast-math' <<<"$compiles"; then
  echo "a cross compile runs without -ffp-contract=off (or with -ffast-math)"
  exit 1
fi

ctest --test-dir "$dir" --output-on-failure -j "$TAREL_JOBS" --timeout 600

# Same inputs, same output bytes: a native program beside the emulated one.
native="$root/cross-native-reference"
cmake -S . -B "$native" -G Ninja -DBUILD_TESTING=OFF -DTAREL_WERROR=ON
cmake --build "$native" -j "$TAREL_JOBS" --target tarel raxis-frames
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The two programs each run compares, by the name of its outputs.
declare -A program
program[emulated]=$(cd "$dir" && pwd)/emulated/tarel
program[reference]=$(cd "$native" && pwd)/tarel
frames=$(cd "$native" && pwd)/tools/raxis-frames
# Header order, pixel order and rato of both inputs, then c1 c2 dx dz pad.
cases=(
  "big big 8       0.3 -0.7 auto auto 2"
  "little little 1 1.1 0.9 -3 4 0"
  "big little 1.5  -1 2.2 5 -2 7"
  "little big 32   0.123 0.001 auto auto -4"
)
for row in "${cases[@]}"; do
  read -r header pixel rato c1 c2 dx dz pad <<<"$row"
  (cd "$work" && rm -f ./*.img ./*.log &&
   "$frames" --width 700 --height 500 --header-order "$header" --pixel-order "$pixel" --rato "$rato" --shift 3,-2 a.img b.img)
  for run in reference emulated; do
    (cd "$work" && "${program[$run]}" -rax a.img "$c1" b.img "$c2" "$dx" "$dz" "$pad" "$run.img" "$run.log" >"$run.out" 2>&1) ||
      { echo "$run run failed for: $row"; cat "$work/$run.out" "$work/$run.log"; exit 1; }
  done
  if ! cmp "$work/reference.img" "$work/emulated.img" || ! cmp "$work/reference.out" "$work/emulated.out"; then
    echo "s390x and native output differ for: $row"
    exit 1
  fi
done
echo "s390x and native output are the same bytes for ${#cases[@]} input pairs"

# Tests off and without the decoders, with no more than an ordinary toolchain file gives.
plain="$root/cross-plain"
mkdir -p "$plain"
printf '%s\n' 'set(CMAKE_SYSTEM_NAME Linux)' 'set(CMAKE_SYSTEM_PROCESSOR s390x)' \
  'set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)' >"$plain/toolchain.cmake"
cmake -S . -B "$plain" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(cd "$plain" && pwd)/toolchain.cmake" \
  -DBUILD_TESTING=OFF -DTAREL_COMPRESSION=OFF -DTAREL_WERROR=ON
cmake --build "$plain" -j "$TAREL_JOBS"
# ELF data byte 2 (big-endian) and machine 22 (S/390), read without tools CI may lack.
if ! { [ "$(od -An -tx1 -j5 -N1 "$plain/tarel" | tr -d ' ')" = 02 ] &&
        [ "$(od -An -tx1 -j18 -N2 "$plain/tarel" | tr -d ' ')" = 0016 ]; }; then
  echo "$plain/tarel is not a big-endian s390x program"
  exit 1
fi
