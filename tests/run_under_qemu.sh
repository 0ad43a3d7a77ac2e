#!/usr/bin/env bash
# Runs the end-to-end tables against a cross build for another Linux machine (arm64, armhf)
# under qemu-user-static:
#   tests/run_under_qemu.sh BUILD_WITH_TESTS CROSS_BUILD [gtest options]
# Each case runs the target's program through the emulator in the test's own directory and holds
# its files, status and messages to exactly what this machine's build must produce.
set -euo pipefail
tests=$(realpath "$1")
cross=$(realpath "$2")
shift 2

cached() { sed -n "s/^$1:[A-Z]*=//p" "$cross/CMakeCache.txt"; }
emulator=$(cached IMG2SVF_QEMU)
root=$(cached IMG2SVF_TARGET_ROOT)
[ -x "$emulator" ] || { echo "$cross has no emulator for its programs: install qemu-user-static." >&2; exit 1; }

# The emulator loads the target's C library from the cross toolchain's root.
export QEMU_LD_PREFIX=$root
export IMG2SVF_RUNNER=$emulator
export IMG2SVF_BINARY=$cross/convert/img2svf
export SVFCHECK_BINARY=$cross/check/svfcheck
status=0
"$tests/tests/cli_tests" "$@" || status=1
"$tests/tests/svfcheck_cli_tests" "$@" || status=1
exit $status
