#!/usr/bin/env bash
# The tree is formatted and linted: every C++ file as clang-format (with .clang-format) leaves
# it, every Python file clean for flake8 (with .flake8), every shell script clean for its
# linter, shellcheck. Scripts are found by type, a suffix or the program their #! line names,
# so that a new one is linted without being listed. And the links of its Markdown files lead
# where they say. Every check runs; any finding fails.
set -euo pipefail
top="${TAREL_TOP:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$top"
for tool in flake8 shellcheck; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (Debian: $tool)"; exit 1; }
done
format=$(command -v clang-format || command -v clang-format-14 || true)
[ -n "$format" ] || { echo "clang-format is not installed (Debian: clang-format)"; exit 1; }
status=0

source tests/support/tree-files.bash
# count WHAT N: a check that found nothing to check has not passed.
count() {
  if [ "$2" -eq 0 ]; then
    echo "no $1 found to check"
    status=1
  fi
}

mapfile -d '' -t files < <(tree_files '*.cpp' '*.hpp')
count "C++ files" "${#files[@]}"
if "$format" --dry-run -Werror "${files[@]}"; then
  echo "${#files[@]} files formatted as .clang-format says"
else
  echo "not formatted: run  clang-format -i FILE... on the files named above"
  status=1
fi

# interpreter FILE: sets `interpreter` to the program FILE's #! line names (env's first
# argument for /usr/bin/env), or to nothing.
interpreter() {
  local line="" words=()
  { IFS= read -r line || true; } <"$1"
  interpreter=""
  [[ $line == '#!'* ]] || return 0
  read -r -a words <<<"${line#\#!}"
  interpreter=${words[0]##*/}
  if [ "$interpreter" = env ]; then interpreter=${words[1]:-}; fi
}
python_files=()
shell_files=()
while IFS= read -r -d '' file; do
  # Links are linted as the files they lead to; a file deleted but not yet committed is gone.
  if [ -L "$file" ] || [ ! -f "$file" ]; then continue; fi
  case "$file" in
    *.py) python_files+=("$file"); continue ;;
    *.sh | *.bash) shell_files+=("$file"); continue ;;
  esac
  interpreter "$file"
  case "$interpreter" in
    python | python3 | python3.*) python_files+=("$file") ;;
    sh | bash | dash) shell_files+=("$file") ;;
  esac
done < <(tree_files)
count "Python files" "${#python_files[@]}"
count "shell scripts" "${#shell_files[@]}"

if flake8 "${python_files[@]}"; then
  echo "${#python_files[@]} Python files clean for flake8"
else
  echo "flake8 findings above (its settings: .flake8)"
  status=1
fi
# From the top, where the stages' `source tests/support/...` lines find what they read.
if shellcheck --external-sources "${shell_files[@]}"; then
  echo "${#shell_files[@]} shell scripts clean for shellcheck"
else
  echo "shellcheck findings above"
  status=1
fi
python=$(command -v python3 || true)
[ -n "$python" ] || { echo "python3 is not installed (Debian: python3)"; exit 1; }
tree_files '*.md' | "$python" tests/support/markdown_links.py || status=1
exit "$status"
