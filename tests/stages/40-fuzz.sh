#!/usr/bin/env bash
# Each libFuzzer target for a bounded time from the committed corpus. A crash, a hang past
# the timeout, a leak, running out of memory or any sanitizer report fails the stage; the
# reproducer is then in the stage's artifact directory, to be kept under
# fuzz/regressions/<target>/ once mended.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
dir="${TAREL_BUILD_ROOT:-build}/ci-fuzz"
seconds="${TAREL_FUZZ_SECONDS:-60}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAREL_WERROR=ON -DTAREL_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$dir" -j "$TAREL_JOBS"
# Absolute names throughout: the run target works in a scratch directory of its own.
dir=$(cd "$dir" && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
status=0
# The header target reads a header record and 64 bytes of pixels; the run target two small
# files; the stream target a few steps and one small file, plain or compressed; the frame
# target one small file; the stack target the same with a byte before it.
declare -A max_len=([header]=2112 [run]=65536 [stream]=4096 [frame]=65536 [stack]=65536)
for target in header run stream frame stack; do
  work="$dir/work-$target"
  artifacts="$dir/artifacts-$target/"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  # The corpus in the tree stays as committed; what the run adds goes to its own directory.
  if ! "$dir/fuzz/tarel_fuzz_$target" "$work" "$TAREL_TOP/fuzz/corpus/$target" "$TAREL_TOP/fuzz/regressions/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -max_len="${max_len[$target]}" -print_final_stats=1 -artifact_prefix="$artifacts" 2>"$dir/fuzz-$target.log"; then
    tail -n 60 "$dir/fuzz-$target.log"
    echo "fuzz target $target failed; reproducers: $artifacts"
    status=1
  else
    # libFuzzer's report ends with a recommended dictionary; its counts and statistics are
    # what tell how the run went.
    grep -E '^(Done [0-9]+ runs|stat::)' "$dir/fuzz-$target.log" || tail -n 12 "$dir/fuzz-$target.log"
    echo "fuzz target $target passed"
  fi
done
exit "$status"
