#!/usr/bin/env bash
# Builds the Debian packages (amd64, arm64, armhf) and the Windows ZIP again from a copy of this checkout in another
# directory, later, under another umask and time zone, and requires the very bytes of the
# packages already made in build/release and build/windows. When they differ it shows how,
# from the listings of both (names, modes, owners, sizes, times, checksums).
# Usage: rebuild_and_compare.sh [UMASK]
# UMASK is the one the second build runs under: by default 077, which leaves files and
# directories to their owner alone, or 022 when the caller's own umask is 077.
set -euo pipefail
cd "$(dirname "$0")/.."
second_umask=${1:-077}
if [ $# -eq 0 ] && [ "$(umask)" = 0077 ]; then
  second_umask=022
fi
if [ "$((8#$second_umask))" -eq "$((8#$(umask)))" ]; then
  echo "The second build must run under another umask than this one ($(umask))." >&2
  exit 1
fi

debs=()
for build in release arm64 armhf; do
  debs+=("$(echo build/$build/img2svf_*.deb)")
done
first_zip=$(echo build/windows/img2svf-*-win64.zip)
for package in "${debs[@]}" "$first_zip"; do
  [ -f "$package" ] || { echo "Make $package first." >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
copy=$scratch/img2svf
log=$scratch/build.log
mkdir "$copy"
# Every file but the builds, each with the time it is copied at, as a fresh checkout has.
tar --exclude=./build -cf - . | tar -C "$copy" -xmf -

start=$SECONDS
(
  cd "$copy"
  umask "$second_umask"
  export TZ=KIR-14
  cmake --workflow --preset release >"$log" 2>&1 &&
    (cd build/release && cpack -G DEB) >>"$log" 2>&1 &&
    cmake --workflow --preset windows >>"$log" 2>&1 &&
    (cd build/windows && cpack -G ZIP) >>"$log" 2>&1 &&
    for target in arm64 armhf; do
      cmake --preset $target >>"$log" 2>&1 &&
        cmake --build --preset $target >>"$log" 2>&1 &&
        (cd build/$target && cpack -G DEB) >>"$log" 2>&1 || exit 1
    done
) || { cat "$log" >&2; exit 1; }
echo "Built every package again in $copy under umask $second_umask in $((SECONDS - start)) s."

same=true
compare() {
  local first=$1 second=$2 list=$3
  if cmp "$first" "$second"; then
    echo "$first: the same bytes."
  else
    same=false
    diff <($list "$first") <($list "$second") || true
  fi
}
deb_listing() { ar tv "$1"; dpkg-deb --info "$1"; dpkg-deb --contents "$1"; dpkg-deb --info "$1" md5sums; }
zip_listing() { { unzip -lv "$1"; zipinfo -v "$1"; } | grep -v '^Archive:'; }
for deb in "${debs[@]}"; do
  compare "$deb" "$copy/$deb" deb_listing
done
compare "$first_zip" "$copy/$first_zip" zip_listing
if [ "$same" != true ]; then
  echo "A second build of the same source made different packages." >&2
  exit 1
fi
