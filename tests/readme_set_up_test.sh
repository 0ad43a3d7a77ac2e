#!/usr/bin/env bash
# README's two set-up blocks, which CI runs as they stand: the user's refreshes the package lists
# and installs without recommends only what building needs, then builds and converts the example;
# the contributor's installs the test tools, without refreshing the lists again, then runs the
# tests.
# Usage: readme_set_up_test.sh SOURCE_DIRECTORY
set -euo pipefail
source=$1
user=$("$source/.ci/readme_set_up" user "$source/README.md")
contributor=$("$source/.ci/readme_set_up" contributor "$source/README.md")
expected_user="apt-get update && apt-get install -y --no-install-recommends cmake g++ ninja-build
cmake --workflow --preset release && build/release/convert/img2svf examples/blink.bin build/blink.svf"
failed=0
if [ "$user" != "$expected_user" ]; then
  printf 'The user'\''s set-up is not the build alone:\n%s\n' "$user"
  failed=1
fi
if [[ $contributor != 'apt-get install -y --no-install-recommends '* ]] ||
  [[ $contributor == *'apt-get update'* ]] || [ "$(tail -n 1 <<<"$contributor")" != 'cmake --workflow --preset test' ]; then
  printf 'The contributor'\''s set-up is not the test tools and the tests:\n%s\n' "$contributor"
  failed=1
fi
exit $failed
