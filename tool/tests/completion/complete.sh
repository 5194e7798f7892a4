#!/usr/bin/env bash
# Prints what one shell's generated completion offers for each command line:
# the candidates sorted, one a line, then a line "--" after each command line.
#   complete.sh bash|zsh|fish DIR LINE...
# DIR holds the completion files the build wrote. One shell runs all lines.
set -euo pipefail
shell=$1 dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

# Sorts each block of candidates.
sortBlocks() {
  local block=() l
  while IFS= read -r l; do
    if [[ $l == -- ]]; then
      [[ ${#block[@]} -gt 0 ]] && printf '%s\n' "${block[@]}" | LC_ALL=C sort -u
      echo --
      block=()
    elif [[ -n $l ]]; then
      block+=("$l")
    fi
  done
}

case $shell in
  bash)
    # Source the file, then call the function it registered as bash would.
    bash --norc --noprofile -c '
      source "$1"
      shift
      fn=$(complete -p quillpost | sed -n "s/.*-F \([^ ]*\).*/\1/p")
      for line in "$@"; do
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
        COMP_LINE=$line COMP_POINT=${#line}
        COMPREPLY=()
        "$fn" quillpost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" --
      done
    ' _ "$dir/quillpost.bash" "$@"
    ;;
  zsh) zsh -f "$here/complete.zsh" "$dir" "$@" ;;
  fish)
    fish --no-config -c 'source $argv[1]
      for line in $argv[2..-1]
        complete -C$line | string replace -r "\t.*" ""
        echo -- --
      end' "$dir/quillpost.fish" "$@"
    ;;
  *)
    echo "complete.sh: no shell $shell" >&2
    exit 64
    ;;
esac | sortBlocks
