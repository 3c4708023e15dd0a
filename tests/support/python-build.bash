# Sourced by the stages that need a Debian python3 (15-python, 16-dials, 50-batch), from the
# checkout's top: the first python3 that imports what the stage needs, and the package
# built with the program and the tools in the one build folder those stages share.
#
#   python_package_build STAGE "MODULES" "DEBIAN PACKAGES"     # sets $python and $dir
#   python_that_imports STAGE "MODULES" "DEBIAN PACKAGES"      # sets $python alone
python_that_imports() {
  local stage=$1 modules=$2 packages=$3 candidate
  # The first python3 on PATH may be one without the Debian packages.
  python=""
  for candidate in $(type -ap python3) /usr/bin/python3; do
    if "$candidate" -c "import $modules" 2>/dev/null; then python=$candidate; break; fi
  done
  if [ -z "$python" ]; then
    echo "$stage: no python3 that imports $modules (Debian: $packages)" >&2
    exit 1
  fi
}

python_package_build() {
  python_that_imports "$@"
  dir="${TAREL_BUILD_ROOT:-build}/ci-python"
  # A build that cannot make the package fails here (TAREL_PYTHON=ON).
  cmake -S . -B "$dir" -G Ninja -DTAREL_WERROR=ON -DTAREL_PYTHON=ON -DBUILD_TESTING=OFF -DTAREL_TOOLS=ON \
    -DPython3_EXECUTABLE="$python"
  cmake --build "$dir" -j "$TAREL_JOBS"
}
