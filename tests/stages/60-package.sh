#!/usr/bin/env bash
# The Debian package as an administrator meets it: built by CPack from a Release build,
# checked by lintian, then installed with apt into a fresh Debian root that debootstrap makes
# from Debian's archive, used there as the README shows, and removed again.
# TAREL_PACKAGE_ROOT=off leaves out the root (the package is still built and checked), for a
# machine that cannot make one; without it a root that cannot be made fails the stage.
# The root comes from the mirror and release this machine's apt uses, unless
# TAREL_DEBIAN_MIRROR and TAREL_DEBIAN_SUITE say otherwise.
set -euo pipefail
# Run alone as well as from tests/run-all: the checkout is two levels above this script.
TAREL_TOP="${TAREL_TOP:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}"
TAREL_JOBS="${TAREL_JOBS:-$(nproc)}"
cd "$TAREL_TOP"
fail() {
  echo "60-package: $*" >&2
  exit 1
}

# The package, from the build the README's "Installing the package" gives.
dir="${TAREL_BUILD_ROOT:-build}/ci-package"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTAREL_TOOLS=ON \
  -DTAREL_STATIC_DECODERS=OFF -DTAREL_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3 -DTAREL_WERROR=ON
rm -f "$dir"/tarel_*.deb
cmake --build "$dir" -j "$TAREL_JOBS" --target package
dir=$(cd "$dir" && pwd)

# Its name and its Version field carry the version CMakeLists.txt sets.
version=$(sed -n 's/^project(tarel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
deb="$dir/tarel_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "CPack made no $(basename "$deb"), but: $(cd "$dir" && echo ./*.deb)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb has Version $(dpkg-deb -f "$deb" Version)"
# A package that Depends limits to versions is not named there bare as well.
depends=$(dpkg-deb -f "$deb" Depends)
twice=$(printf '%s\n' "$depends" | awk -v RS=, '{ gsub(/^[ \n]+|[ \n]+$/, "") }
  $0 == $1 { bare[$1] = 1 } $0 != $1 { limited[$1] = 1 }
  END { for (name in bare) if (name in limited) printf "%s ", name }')
[ -z "$twice" ] || fail "$deb's Depends names ${twice% } bare beside its versions: $depends"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# Its files, each with its mode: what the CMake install's other parts put under /usr (the
# programs, their pages, tarel-batch's package, the documents), as installed here for
# comparison, and the Python package as the standard installer leaves it: the files the build
# lists in the folder Debian's python3 reads, and a dist-info of the standard members alone,
# whose RECORD gives each of them its size and hash. No other file, no second program, no
# byte-compiled file (the package compiles them when installed).
stage="$dir/listing-stage"
rm -rf "$stage"
cmake --install "$dir" --prefix "$stage" --component Unspecified >/dev/null
site=$(/usr/bin/python3 python/install_dir.py /usr)
expected=$(
  cd "$stage" && find . ! -type d -printf '%M /usr/%P\n'
  sed "s|^|-rw-r--r-- $site/tarel/|" "$dir/python/package-files.txt"
  for member in INSTALLER LICENSE METADATA RECORD WHEEL entry_points.txt; do
    echo "-rw-r--r-- $site/tarel-$version.dist-info/$member"
  done
)
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $1, $6 }')
if ! differences=$(diff <(sort -k 2 <<<"$expected") <(sort -k 2 <<<"$actual")); then
  fail "$deb holds other files than it should ('<' expected, '>' held): $differences"
fi
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$stage" "./${site#/}"
/usr/bin/python3 - "$stage$site" "tarel-$version.dist-info" <<'EOF' || fail "the package's RECORD is not that of its files (above)"
import base64
import csv
import hashlib
import os
import sys

site, dist_info = sys.argv[1:]
with open(os.path.join(site, dist_info, "RECORD"), newline="") as f:
    rows = {row[0]: row[1:] for row in csv.reader(f)}
files = sorted(os.path.relpath(os.path.join(folder, name), site) for folder, _, names in os.walk(site) for name in names)
assert sorted(rows) == files, (sorted(rows), files)
for path, (digest, size) in rows.items():
    content = b"" if path == f"{dist_info}/RECORD" else open(os.path.join(site, path), "rb").read()
    expected = ["", ""] if path == f"{dist_info}/RECORD" else [
        "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode(), str(len(content))]
    assert [digest, size] == expected, (path, digest, size)
print(f"60-package: the package's files are as before; its RECORD gives the {len(rows) - 1} files of the Python package their hashes")
EOF

echo "60-package: lintian $deb"
lintian --fail-on error --info "$deb" || fail "lintian reports an error (above)"

if [ "${TAREL_PACKAGE_ROOT:-on}" = off ]; then
  echo "60-package: TAREL_PACKAGE_ROOT=off: not installed into a fresh Debian root"
  exit 0
fi

# Where this machine's apt takes Debian from: the first deb source of its release, in the
# one-line form or the deb822 form.
suite=${TAREL_DEBIAN_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[ -n "$suite" ] || fail "cannot make a fresh Debian root: /etc/os-release names no release (set TAREL_DEBIAN_SUITE)"
mirror=${TAREL_DEBIAN_MIRROR:-$(
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n "s/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+${suite}[[:space:]].*/\2/p"
    for sources in /etc/apt/sources.list.d/*.sources; do
      [ -f "$sources" ] || continue
      awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
        {
          types = ""; uris = ""; suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^Types:/) types = " " substr($i, 7) " "
            else if ($i ~ /^URIs:/) uris = substr($i, 6)
            else if ($i ~ /^Suites:/) suites = " " substr($i, 8) " "
            else if ($i ~ /^Enabled:/) enabled = substr($i, 9)
          }
          gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites); gsub(/[ \t]/, "", enabled)
          if (types ~ / deb / && suites ~ (" " suite " ") && enabled != "no") { split(uris, u, " "); print u[1] }
        }' "$sources"
    done
  } | sed -n '1{s/[[:space:]]//g;p}'
)}
[ -n "$mirror" ] || fail "cannot make a fresh Debian root: no deb source for $suite in /etc/apt (set TAREL_DEBIAN_MIRROR)"

# debootstrap makes device nodes and changes owners: root's work.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || fail "cannot make a fresh Debian root: debootstrap needs root, and sudo cannot be used here (TAREL_PACKAGE_ROOT=off leaves the root out)"
  as_root=(sudo -n)
fi
command -v debootstrap >/dev/null || fail "cannot make a fresh Debian root: debootstrap is not installed (Debian package debootstrap)"

root="$dir/root"
"${as_root[@]}" rm -rf "$root"
mkdir -p "$dir/debootstrap-cache"
echo "60-package: debootstrap --variant=minbase $suite from $mirror into $root"
# The packages downloaded are kept in the build folder for the next run; the root is new.
started=$SECONDS
if ! "${as_root[@]}" debootstrap --variant=minbase --include=man-db --cache-dir="$dir/debootstrap-cache" \
    "$suite" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1; then
  tail -n 20 "$dir/debootstrap.log" >&2
  fail "cannot make a fresh Debian root: debootstrap of $suite from $mirror failed (above; the whole log: $dir/debootstrap.log; TAREL_PACKAGE_ROOT=off leaves the root out)"
fi
echo "60-package: root made in $((SECONDS - started)) s"
# Only Debian's archive is a source in there, as debootstrap wrote it.
cat "$root/etc/apt/sources.list"

in_root() {
  "${as_root[@]}" chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
"${as_root[@]}" cp "$deb" "$TAREL_TOP/tests/install/versions-agree" "$root/tmp/"
# The package's paths that the root does not hold yet: none may be left after its removal
# but a folder that a package it pulled in holds too (/usr/lib/python3, say).
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^/\?$')
new_paths=()
for path in "${paths[@]}"; do
  [ -e "$root$path" ] || new_paths+=("$path")
done

echo "60-package: apt-get install ./$(basename "$deb") in the root"
# No pseudo-terminal in a bare root: dpkg runs without one.
apt_get=(apt-get -q -o Dpkg::Use-Pty=0)
in_root "${apt_get[@]}" update
started=$SECONDS
in_root sh -c "cd /tmp && ${apt_get[*]} install -y ./$(basename "$deb")"
echo "60-package: installed with what it declares in $((SECONDS - started)) s"

[ "$(in_root tarel --version)" = "tarel $version" ] || fail "tarel --version in the root: $(in_root tarel --version)"
page=$(in_root man -w tarel) || fail "man -w tarel finds no page in the root"
echo "60-package: man -w tarel: $page"
in_root bash /tmp/versions-agree --package tarel "$version" /usr || fail "the installed package's versions disagree (above)"

# The README's quick example: sample frames, then the background taken off.
in_root sh -c 'mkdir /tmp/example && cd /tmp/example &&
  raxis-frames --width 3000 --height 3000 --header-order big --rato 8 frame_001.img background.img &&
  tarel -rax frame_001.img 1 background.img -1 auto auto 0 subtracted_001.img errorLog.txt' ||
  fail "the quick example failed in the root: $(cat "$root/tmp/example/errorLog.txt" 2>/dev/null)"
[ "$(tail -n 1 "$root/tmp/example/errorLog.txt")" = "     ... Finished Successfully." ] ||
  fail "the quick example's errorLog does not end in success: $(cat "$root/tmp/example/errorLog.txt")"
in_root raxis-info /tmp/example/subtracted_001.img >/dev/null || fail "raxis-info cannot read the quick example's output"
in_root sh -c 'cd /tmp/example && raxis-stack --median -o master.img background.img background.img background.img &&
  raxis-info master.img >/dev/null' || fail "raxis-stack cannot make a master background in the root"
echo "60-package: the quick example ran in the root"
# tarel-batch as installed, its package in /usr/share/tarel/python, as far as a dry run goes:
# the root has neither engine, which the package only suggests.
[ "$(in_root tarel-batch --version)" = "tarel-batch $version" ] ||
  fail "tarel-batch --version in the root: $(in_root tarel-batch --version 2>&1)"
planned=$(in_root sh -c 'cd /tmp/example && tarel-batch --dry-run -b background.img -o batch frame_001.img') ||
  fail "tarel-batch --dry-run fails in the root: $planned"
[ "$(printf '%s\n' "$planned" | tail -n 1)" = "total: 1 lines, 1 would run, 0 would skip" ] ||
  fail "tarel-batch --dry-run in the root planned: $planned"
echo "60-package: tarel-batch plans a batch in the root"

if printf '%s\n' "${paths[@]}" | grep -q '/dist-packages/tarel'; then
  in_root python3 -c 'import tarel' || fail "python3 -c 'import tarel' fails in the root"
  # The entry points DIALS finds the format class by, as its dist-info declares them.
  in_root python3 -c 'from importlib.metadata import entry_points
import sys
sys.exit(not any(e.value.startswith("tarel.") for e in entry_points(group="dxtbx.format")))' ||
    fail "Debian's python3 in the root sees no dxtbx.format entry point of tarel's"
  echo "60-package: python3 imports tarel in the root and sees its dxtbx format entry point"
fi

echo "60-package: apt-get remove tarel in the root"
in_root "${apt_get[@]}" remove -y tarel
left=()
for path in "${new_paths[@]}"; do
  if [ -d "$root$path" ] && [ ! -L "$root$path" ] && in_root dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  if [ -e "$root$path" ] || [ -L "$root$path" ]; then left+=("$path"); fi
done
[ ${#left[@]} -eq 0 ] || fail "apt-get remove tarel left: ${left[*]}"
echo "60-package: removed, nothing of the package left (${#new_paths[@]} paths checked)"
"${as_root[@]}" rm -rf "$root"
