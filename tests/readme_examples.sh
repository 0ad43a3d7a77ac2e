#!/usr/bin/env bash
# Runs every `console` example of README.md and compares what it prints with what README shows,
# so the text can't drift from the programs. In such a block a line "$ COMMAND" is run by bash in
# a fresh directory holding a copy of examples/, with build/release/ standing for the build under
# test; the lines after it, up to the next command or the end of the block, are its standard
# output and standard error together. CR LF line ends (the SVF files') are read as LF.
# Usage: readme_examples.sh README BUILD_DIRECTORY
set -euo pipefail
readme=$(realpath "$1")
build=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/img2svf-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$readme")/examples" "$work/examples"

failed=0
commands=0
# Runs the command collected so far and compares its output with the lines shown after it.
check() {
  [ -n "$command" ] || return 0
  commands=$((commands + 1))
  local printed
  printed=$(cd "$work" && bash -c "${command//build\/release\//$build/}" 2>&1 | tr -d '\r') || true
  if [ "$printed" != "$shown" ]; then
    echo "README: \$ $command"
    echo "  shown:   ${shown//$'\n'/$'\n'           }"
    echo "  printed: ${printed//$'\n'/$'\n'           }"
    failed=$((failed + 1))
  fi
}

in_block=false
command=
shown=
while IFS= read -r line; do
  if ! $in_block; then
    [ "$line" != '```console' ] || in_block=true
    continue
  fi
  if [ "$line" = '```' ]; then
    check
    in_block=false
    command=
  elif [[ $line == '$ '* ]]; then
    check
    command=${line#'$ '}
    shown=
  else
    shown=${shown:+$shown$'\n'}$line
  fi
done <"$readme"

echo "$commands README commands run, $failed with other output than shown."
[ "$commands" -gt 0 ] && [ "$failed" -eq 0 ]
