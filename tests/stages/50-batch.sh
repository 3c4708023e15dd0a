#!/usr/bin/env bash
# tarel-batch, the dataset runner: its tests (tests/batch, under pytest) on GNU parallel and
# on a one-node Slurm cluster that this stage starts on loopback and stops by PID at the end,
# also when a test fails. Where the cluster cannot start the stage fails with the daemons'
# logs, or at once with the reason where there is no cgroup file system for slurmd;
# TAREL_SLURM_TESTS=OFF runs the stage without the cluster (the Slurm tests skip).
set -euo pipefail
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
dir="${TAREL_BUILD_ROOT:-build}/ci-batch"
cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=OFF -DTAREL_TOOLS=ON -DTAREL_WERROR=ON
cmake --build "$dir" -j "$TAREL_JOBS" --target tarel raxis-frames raxis-stack

source tests/support/python-build.bash
python_that_imports 50-batch pytest python3-pytest

cluster=$(mktemp -d "${TMPDIR:-/tmp}/tarel-slurm.XXXXXX")
trap 'bash tests/batch/one-node-slurm stop "$cluster"; rm -rf "$cluster"' EXIT
if [ "${TAREL_SLURM_TESTS:-ON}" != OFF ]; then
  SLURM_CONF=$(bash tests/batch/one-node-slurm start "$cluster")
  export SLURM_CONF TAREL_BATCH_SLURM=required
  sinfo
else
  unset SLURM_CONF
  echo "50-batch: TAREL_SLURM_TESTS=OFF: no Slurm cluster, its tests skip"
fi
TAREL_BATCH_BUILD="$dir" "$python" -m pytest -p no:cacheprovider -ra --basetemp="$dir/pytest" tests/batch
