#!/usr/bin/env bash
# Runs every `console` example of the project's Markdown files (README.md, CONTRIBUTING.md,
# docs/*.md and any other outside the builds) and compares what it prints with what the text
# shows, so the text can't drift from the programs. In such a block a line "$ COMMAND" is run by
# bash, with build/release/ standing for the build under test; the lines after it, up to the next
# command or the end of the block, are its standard output and standard error together. The
# blocks of one file run in order in one fresh directory holding a copy of examples/. CR LF line
# ends (the SVF files') are read as LF.
# Usage: readme_examples.sh SOURCE_DIRECTORY BUILD_DIRECTORY
set -euo pipefail
source=$(realpath "$1")
build=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/img2svf-readme.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
commands=0
# Runs the command collected so far and compares its output with the lines shown after it.
check() {
  [ -n "$command" ] || return 0
  commands=$((commands + 1))
  local printed
  printed=$(cd "$directory" && bash -c "${command//build\/release\//$build/}" 2>&1 | tr -d '\r') || true
  if [ "$printed" != "$shown" ]; then
    echo "$document: \$ $command"
    echo "  shown:   ${shown//$'\n'/$'\n'           }"
    echo "  printed: ${printed//$'\n'/$'\n'           }"
    failed=$((failed + 1))
  fi
}

# Runs the console blocks of one Markdown file.
run_document() {
  document=$1
  directory=$work/${document//\//_}
  mkdir "$directory"
  cp -r "$source/examples" "$directory/examples"
  local in_block=false line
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
  done <"$source/$document"
}

run_document README.md
readme_commands=$commands
while IFS= read -r document; do
  run_document "$document"
done < <(cd "$source" && find . -name '*.md' -not -path './README.md' -not -path './build*' -not -path './.*' |
  sed 's|^\./||' | sort)

echo "$commands commands of console examples run, $failed with other output than shown."
[ "$readme_commands" -gt 0 ] && [ "$failed" -eq 0 ]
