#!/usr/bin/env bash
# The bash completions as installed, run in bash the way readline runs them: each case is the
# words of a command line, the last one being completed, and the candidates it must offer, in
# a directory holding fw.bin, fw.svf, "fw notes.txt" and the directory fwdir.
# Usage: shell_completion_test.sh BUILD_DIR
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" >/dev/null
completions=$work/prefix/share/bash-completion/completions
mkdir "$work/files" "$work/files/fwdir"
touch "$work/files/fw.bin" "$work/files/fw.svf" "$work/files/fw notes.txt"
cd "$work/files"

counts="/1 /2 /3 /4 /5 /6 /7 /8 /9"
parts=""
for n in {1..9}; do
  for ((k = 1; k <= n; k++)); do parts+="$k/$n "; done
done
files="fw notes.txt|fw.bin|fw.svf|fwdir"
# command line (words split on spaces, "_" an empty last word) => candidates, "|" between them
cases=(
  "img2svf --=>--help|--version"
  "img2svf fw=>$files"
  "img2svf fw.bin fw.s=>fw.svf"
  "img2svf fw.bin out.svf _=>${counts// /|}"
  "img2svf fw.bin out.svf /2 _=>"
  "img2svf fw.bin out.svf x=>"
  "img2svf --help _=>"
  "svfcheck -=>--help|--version"
  "svfcheck fw=>$files"
  "svfcheck fw.svf _=>${counts// /|}|$files"
  "svfcheck fw.svf fw.b=>fw.bin"
  "svfcheck fw.svf fw.bin 2/=>2/2|2/3|2/4|2/5|2/6|2/7|2/8|2/9"
  "svfcheck fw.svf fw.bin _=>$(echo $parts $counts | tr ' ' '|')"
  "svfcheck fw.svf /3 _=>"
  "svfcheck fw.svf fw.bin /2 _=>"
  "svfcheck --version _=>"
)

failures=0
for case in "${cases[@]}"; do
  line=${case%%=>*}
  expected=${case#*=>}
  # Each case in a shell of its own, which sources the completion as bash-completion does.
  offered=$(bash --norc --noprofile -c '
    read -ra words <<<"$1"
    [ "${words[-1]}" = _ ] && words[-1]=""
    . "$2/${words[0]}"
    function=$(complete -p "${words[0]}" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    "$function"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd "|"' completion "$line" "$completions")
  expected_sorted=$(tr '|' '\n' <<<"$expected" | sort | paste -sd "|")
  if [ "$offered" != "$expected_sorted" ]; then
    echo "\"$line\": offered \"$offered\", expected \"$expected_sorted\"." >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
