#!/usr/bin/env bash
# The tree is formatted as .clang-format says: every C++ file as clang-format leaves it.
set -euo pipefail
top="${TAREL_TOP:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$top"
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "clang-format is not installed (Debian: clang-format)"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
if ! "$format" --dry-run -Werror "${files[@]}"; then
  echo "not formatted: run  clang-format -i \$(git ls-files '*.cpp' '*.hpp')"
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
