#!/usr/bin/env bash
# Replays every SVF file the end-to-end tests produce through OpenOCD's svf command, on its dummy
# adapter with one TAP of 10-bit IR. A file passes when OpenOCD plays every statement and its only
# error is the TDO compare of the file's last statement: the dummy adapter captures all ones,
# which can't match. Exits 77 (reported as skipped) when openocd is not installed.
# Usage: play_with_openocd.sh CLI_TESTS_BINARY
set -euo pipefail

command -v openocd >/dev/null || { echo "openocd is not installed: nothing played."; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/img2svf-play.XXXXXX")
trap 'rm -rf "$work"' EXIT
IMG2SVF_KEEP_SVF="$work/svf" "$1" --gtest_brief=1 >"$work/cli.log" 2>&1 || { cat "$work/cli.log"; exit 1; }

cat >"$work/dummy.cfg" <<'CFG'
adapter driver dummy
adapter speed 1000
transport select jtag
jtag newtap chip tap -irlen 10 -ircapture 0x3ff -irmask 0x3ff
init
CFG

played=0
failed=0
while IFS= read -r -d '' file; do
  lines=$(wc -l <"$file")
  # The chain check at init reports the dummy adapter's all-ones chain; only what follows the
  # start of the SVF file belongs to the file.
  report=$(cd "$(dirname "$file")" && openocd -f "$work/dummy.cfg" -c "svf -quiet {$(basename "$file")}" -c shutdown 2>&1 |
    sed -n '/^svf processing file:/,$p' | grep '^Error:' || true)
  expected="Error: tdo check error at line $lines
Error:     READ = 0x3ffff
Error:     WANT = 0x00002
Error:     MASK = 0x00003"
  if [ "$report" != "$expected" ]; then
    echo "FAIL ${file#"$work/svf/"}: OpenOCD reported:"
    echo "$report"
    failed=$((failed + 1))
  fi
  played=$((played + 1))
done < <(find "$work/svf" -type f -print0 | sort -z)

echo "$played SVF files played, $failed failed."
[ "$played" -gt 0 ] && [ "$failed" -eq 0 ]
