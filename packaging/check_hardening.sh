#!/usr/bin/env bash
# Holds the programs in a build's Debian package to Debian's hardening. hardening-check must find
# PIE, the stack protector, fortified calls, read-only relocations and immediate binding in each.
# The two protections it can't see are checked where they are made. Stack clash protection
# leaves no mark in a program whose stack frames all fit in a page, so every compile of the build
# must carry it. x86's control-flow protection is marked on each object file, but the linker
# drops the mark from the program, because Debian 12's C library start files (Scrt1.o, crti.o,
# crtn.o) lack it, so every object file of the build must carry it.
# Usage: check_hardening.sh BUILD_DIR
set -euo pipefail
build=$1
deb=$(echo "$build"/img2svf_*.deb)
[ -f "$deb" ] || { echo "Make $deb first." >&2; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
status=0
hardening-check --nocfprotection "$unpacked/usr/bin/img2svf" "$unpacked/usr/bin/svfcheck" || status=1

required=(-fstack-clash-protection)
if [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ]; then
  required+=(-fcf-protection)
  while IFS= read -r -d '' object; do
    if ! readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "$object is not marked for control-flow protection." >&2
      status=1
    fi
  done < <(find "$build" -path '*/CMakeFiles/*.dir/*' -name '*.o' -print0)
fi
for flag in "${required[@]}"; do
  if grep '"command":' "$build/compile_commands.json" | grep -v -e "$flag" >&2; then
    echo "These compiles of $build lack $flag." >&2
    status=1
  fi
done
exit $status
