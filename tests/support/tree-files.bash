# shellcheck shell=bash
# tree_files [PATTERN...]: the tree's files below the current folder, NUL-separated, as paths
# relative to it: in a git checkout those git tracks and the untracked ones it does not
# ignore; else (an unpacked copy, or no git installed) every file but the build folders,
# out/, dist/, bytecode and objects, which is what .gitignore leaves out.
tree_files() {
  if command -v git >/dev/null && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "$@"
    return
  fi
  local names=() pattern
  for pattern in "$@"; do names+=(${names[@]:+-o} -name "$pattern"); done
  find . \( -path ./.git -o -path './build*' -o -path ./out -o -path ./dist -o -name __pycache__ \) -prune \
    -o -type f ! -name '*.o' ${names[@]:+\( "${names[@]}" \)} -printf '%P\0' | sort -z
}
