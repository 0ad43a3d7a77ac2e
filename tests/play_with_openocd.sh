#!/usr/bin/env bash
# Replays every SVF file the end-to-end conversion tables (CliRun) produce through OpenOCD's remote_bitbang adapter into
# the simulated JTAG device, one device and one OpenOCD per file, a few files at a time. A file
# passes when OpenOCD reports no error at all (the closing TDO compare included), the device
# accepted the sequence, and the data words it received are the image's words for the whole image
# or for the file's part. Then two damaged files show what svfcheck guards against: one data pair
# deleted makes OpenOCD itself report the TDO failure at the last line; a file cut at a line end
# inside the data replays without any OpenOCD error, and only the device knows it never got the
# closing status scan. Without openocd it is unavailable (see unavailable.sh).
# Usage: play_with_openocd.sh CLI_TESTS_BINARY SIMULATED_JTAG_DEVICE IMG2SVF_BINARY
set -euo pipefail

. "$(dirname "$0")/unavailable.sh"
command -v openocd >/dev/null || unavailable "openocd is not installed: nothing played."
cli_tests=$1
device=$2
img2svf=$3
parallel=4

work=$(mktemp -d "${TMPDIR:-/tmp}/img2svf-play.XXXXXX")
cleanup() {
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
# Only the conversion tables keep their files; the interruption, concurrency and hostile-condition
# tests would only run a second time, beside the suite's own run of them.
IMG2SVF_KEEP_SVF="$work/svf" "$cli_tests" --gtest_brief=1 --gtest_filter='*/CliRun.*' >"$work/cli.log" 2>&1 ||
  { cat "$work/cli.log"; exit 1; }

# Plays FILE into a device that expects a whole-image or a part file (KIND), leaving OpenOCD's
# output in OUT.log and the device's report in OUT.report; its status is OpenOCD's. It sets the
# traps that stop its device and OpenOCD, so it runs in a subshell or background job of its own.
replay() {
  local kind=$1 file=$2 out=$3 status=0 tries=0
  device_pid='' openocd_pid=''
  trap '[ -z "$device_pid" ] || kill "$device_pid" 2>/dev/null; [ -z "$openocd_pid" ] || kill "$openocd_pid" 2>/dev/null' EXIT
  trap 'exit 1' INT TERM
  "$device" "$kind" "$out.port" "$out.report" 2>"$out.device" &
  device_pid=$!
  until [ -s "$out.port" ]; do
    if ! kill -0 "$device_pid" 2>/dev/null || [ $tries -ge 500 ]; then
      echo "the device did not start: $(cat "$out.device")" >"$out.log"
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.01
  done
  (cd "$(dirname "$file")" && exec timeout 300 openocd -c "adapter driver remote_bitbang" \
    -c "remote_bitbang host 127.0.0.1" -c "remote_bitbang port $(cat "$out.port")" -c "transport select jtag" \
    -c "jtag newtap chip tap -irlen 10 -ircapture 0x1 -irmask 0x3" -c init \
    -c "svf -quiet {$(basename "$file")}" -c shutdown) >"$out.log" 2>&1 &
  openocd_pid=$!
  wait "$openocd_pid" || status=$?
  openocd_pid=''
  wait "$device_pid" || { echo "the device failed: $(cat "$out.device")" >>"$out.log"; status=1; }
  device_pid=''
  return $status
}

# The data words a file of IMAGE must carry, in one line: for "whole", every complete
# little-endian word and then FFFF; for "K/N", with n = length div N, the ceil(n/2) words from
# word (K - 1) * ceil(n/2) on, FFFF where the image has no complete word left.
expected_words() {
  local image=$1 part=$2 size
  size=$(stat -c %s "$image")
  head -c $((size / 2 * 2)) "$image" | od -An -v -tx2 --endian=little |
    awk -v part="$part" -v size="$size" '
      { for (i = 1; i <= NF; i++) words[count++] = toupper($i) }
      END {
        if (part == "whole") { first = 0; total = count + 1 }
        else { split(part, kn, "/"); n = int(size / kn[2]); total = int((n + 1) / 2); first = (kn[1] - 1) * total }
        printf "data"
        for (i = first; i < first + total; i++) printf " %s", (i < count ? words[i] : "FFFF")
        printf "\n"
      }'
}

# Replays one kept file and checks everything about it; prints what went wrong, if anything.
check_kept() {
  local image=$1 part=$2 file=$3 out=$4 kind=part
  [ "$part" != whole ] || kind=whole
  if ! replay "$kind" "$file" "$out" || grep -q '^Error' "$out.log"; then
    echo "OpenOCD did not play it cleanly:"
    cat "$out.log"
  fi
  [ -f "$out.report" ] || { echo "the device wrote no report"; return 0; }
  grep -qx 'status-scan answered 10, sequence accepted' "$out.report" ||
    echo "the device did not accept it: $(grep '^status-scan' "$out.report")"
  local received expected
  received=$(grep '^data' "$out.report")
  expected=$(expected_words "$image" "$part")
  if [ "$received" != "$expected" ]; then
    echo "the device received other data words:"
    echo "  got    ${received:0:200}"
    echo "  wanted ${expected:0:200}"
  fi
  ! grep -q '^unknown-bytes' "$out.report" || echo "the device saw $(grep '^unknown-bytes' "$out.report")"
}

# The largest files first, so that the small ones play while they do.
while IFS= read -r -d '' list; do
  while read -r part name; do
    printf '%s\t%s\t%s\t%s\n' "$(stat -c %s "${list%.kept}/$name")" "$part" "${list%.kept}" "$name"
  done <"$list"
done < <(find "$work/svf" -maxdepth 1 -name '*.kept' -print0) | sort -t $'\t' -k1,1nr -k3,4 >"$work/kept"

played=0
failed=0
mkdir "$work/results"
while IFS=$'\t' read -r _ part folder name; do
  played=$((played + 1))
  while [ "$(jobs -rp | wc -l)" -ge $parallel ]; do wait -n || true; done
  echo "${folder#"$work/svf/"}/$name ($part)" >"$work/results/$played.name"
  check_kept "$folder.image" "$part" "$folder/$name" "$work/results/$played" >"$work/results/$played.problems" &
done <"$work/kept"
wait
for result in $(seq "$played"); do
  if [ -s "$work/results/$result.problems" ]; then
    echo "FAIL $(cat "$work/results/$result.name"):"
    cat "$work/results/$result.problems"
    failed=$((failed + 1))
  fi
done
echo "$played SVF files played into the simulated device, $failed failed."

failed_before=$failed
# The damaged files, made from a conversion of 12 34 56 78: data pairs at lines 74-79, 82 lines.
damaged=$work/damaged
mkdir "$damaged"
printf '\x12\x34\x56\x78' >"$damaged/image.bin"
"$img2svf" "$damaged/image.bin" "$damaged/out.svf"
sed '76,77d' "$damaged/out.svf" >"$damaged/pair-deleted.svf"
head -n 77 "$damaged/out.svf" >"$damaged/cut.svf"

if (replay whole "$damaged/pair-deleted.svf" "$damaged/pair-deleted"); then
  echo "FAIL pair-deleted.svf: OpenOCD reported success"
  failed=$((failed + 1))
fi
if [ "$(grep '^Error:' "$damaged/pair-deleted.log")" != "Error: tdo check error at line 80
Error:     READ = 0x00000
Error:     WANT = 0x00002
Error:     MASK = 0x00003" ] ||
  ! grep -qx 'status-scan answered 00, 3 data scans fit length 4 of a whole-image file, 2 arrived' \
    "$damaged/pair-deleted.report"; then
  echo "FAIL pair-deleted.svf: expected only the TDO failure at its last line, line 80, and a device that counted the data scans:"
  cat "$damaged/pair-deleted.log" "$damaged/pair-deleted.report"
  failed=$((failed + 1))
fi

if ! (replay whole "$damaged/cut.svf" "$damaged/cut") || grep -q '^Error' "$damaged/cut.log" ||
  [ "$(sed -n '/^data/,$p' "$damaged/cut.report")" != "data 3412 7856
status-scan never seen" ]; then
  echo "FAIL cut.svf: expected a clean replay and a device that never saw the status scan:"
  cat "$damaged/cut.log" "$damaged/cut.report"
  failed=$((failed + 1))
fi
echo "2 damaged files played: one with a data pair deleted, one cut after line 77; $((failed - failed_before)) failed."

[ "$played" -gt 0 ] && [ "$failed" -eq 0 ]
