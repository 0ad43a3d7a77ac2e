#!/usr/bin/env bash
# Runs the end-to-end tables against the Windows build under Wine:
#   tests/run_under_wine.sh BUILD_WITH_TESTS WINDOWS_BUILD [gtest options]
# Each case runs the .exe through Wine in the test's own directory and holds its files, status
# and messages to exactly what the Linux build must produce; cases Wine can't reproduce skip.
set -euo pipefail
tests=$(realpath "$1")
windows=$(realpath "$2")
shift 2

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all
stop() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap stop EXIT

# The prefix is set up once, and the server kept running, so that each case starts quickly.
"$wineserver" -p
"$wine" wineboot --init >/dev/null 2>&1

# Names reach Wine as UTF-8 and the program as UTF-16.
export LC_ALL=C.UTF-8
export IMG2SVF_RUNNER=$wine
export IMG2SVF_BINARY=$windows/convert/img2svf.exe
export SVFCHECK_BINARY=$windows/check/svfcheck.exe
# Now and then Wine loses what a program wrote to standard output as it ends (seen about once in
# a thousand runs on two cores, never on Linux). A case that fails runs once more, on its own, and
# the table fails only if it fails again; every such second run is named in the log.
run_table() {
  local table=$1 log
  shift
  log=$(mktemp)
  if "$table" "$@" 2>&1 | tee "$log"; then
    rm -f "$log"
    return 0
  fi
  local failed
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | grep -v '^[0-9]*$' | sort -u | paste -sd:)
  rm -f "$log"
  [ -n "$failed" ] || return 1
  echo "Running the failed cases once more under Wine: $failed"
  "$table" "$@" --gtest_filter="$failed"
}
status=0
run_table "$tests/tests/cli_tests" "$@" || status=1
run_table "$tests/tests/svfcheck_cli_tests" "$@" || status=1
exit $status
