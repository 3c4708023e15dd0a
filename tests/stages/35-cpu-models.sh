#!/usr/bin/env bash
# The line kernels' choice of entries on CPUs older than this one: the kernel exactness and
# the end-to-end tests run under qemu-x86_64 with CPU models that lack AVX-512 (Haswell) and
# AVX2 too (Nehalem). The emulator faults (SIGILL) on an instruction its model lacks, so a
# run that took entries the CPU cannot run fails there. Each model's line says which entries
# it ran and which a run takes. x86-64 hosts only.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
if [ "$(uname -m)" != x86_64 ]; then
  echo "not an x86-64 host: the CPU models are not tried"
  exit 0
fi
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 is missing (Debian: qemu-user)"; exit 1; }
dir="${TAREL_BUILD_ROOT:-build}/cpu-models"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# Every test program, and every program a test starts, goes through this; the model comes
# from the environment, so one build serves each model.
emulator="$dir/qemu-cpu"
# shellcheck disable=SC2016 # the script is written as it reads: it expands these itself when run
printf '%s\n' '#!/bin/sh' 'exec qemu-x86_64 -cpu "${TAREL_QEMU_CPU:-qemu64}" "$@"' >"$emulator"
chmod +x "$emulator"
cmake -S . -B "$dir" -G Ninja -DTAREL_WERROR=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator"
cmake --build "$dir" -j "$TAREL_JOBS" --target tarel_run_tests tarel_e2e_tests

# A test program in TAREL_JOBS shards side by side, under the model; its output is shown
# when a shard fails. A shard that has not ended after 20 minutes (a test stuck under the
# emulator) is ended and fails, so the stage cannot wait for ever.
sharded() {
  local model=$1 program=$2 filter=$3 shard pids=() status=0
  for ((shard = 0; shard < TAREL_JOBS; shard++)); do
    TAREL_QEMU_CPU=$model GTEST_TOTAL_SHARDS=$TAREL_JOBS GTEST_SHARD_INDEX=$shard \
      timeout --kill-after=10 1200 "$emulator" "$dir/tests/$program" --gtest_filter="$filter" --gtest_brief=1 \
      >"$dir/${model%%,*}-$program-$shard.out" 2>&1 &
    pids+=($!)
  done
  for ((shard = 0; shard < TAREL_JOBS; shard++)); do
    if ! wait "${pids[$shard]}"; then
      status=1
      echo "--- $program shard $shard under -cpu ${model%%,*} failed:"
      tail -n 60 "$dir/${model%%,*}-$program-$shard.out"
    fi
  done
  return "$status"
}

# The emulator lacks a few features of these models (none that the code uses) and warns of
# each on standard error, where the tests check every byte: the models go without them.
models=("Haswell,-pcid,-x2apic,-tsc-deadline,-hle,-invpcid,-rtm" "Nehalem")
failed=0
for model in "${models[@]}"; do
  start=$SECONDS
  entries=$(TAREL_QEMU_CPU=$model "$emulator" "$dir/tests/tarel_run_tests" --gtest_filter='LineKernelChoice.*' 2>&1 |
    grep '^line kernel entries' || true)
  echo "-cpu ${model%%,*}: ${entries:-no line kernel entries reported}"
  sharded "$model" tarel_run_tests 'KernelSets/*:LineKernel*' || failed=1
  sharded "$model" tarel_e2e_tests '*' || failed=1
  echo "-cpu ${model%%,*}: $((SECONDS - start)) s"
done
exit "$failed"
