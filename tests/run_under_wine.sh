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
status=0
"$tests/tests/cli_tests" "$@" || status=1
"$tests/tests/svfcheck_cli_tests" "$@" || status=1
exit $status
