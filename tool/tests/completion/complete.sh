#!/usr/bin/env bash
# Prints the candidates one shell's generated completion offers for a command
# line, one a line, sorted:   complete.sh bash|zsh|fish DIR LINE
# DIR holds the completion files the build wrote.
set -euo pipefail
shell=$1 dir=$2 line=$3
here=$(cd "$(dirname "$0")" && pwd)

case $shell in
  bash)
    # Source the file, then call the function it registered as bash would.
    bash --norc --noprofile -c '
      source "$1"
      line=$2
      fn=$(complete -p quillpost | sed -n "s/.*-F \([^ ]*\).*/\1/p")
      read -ra COMP_WORDS <<<"$line"
      [[ $line == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
      COMP_LINE=$line COMP_POINT=${#line}
      "$fn" quillpost "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"
    ' _ "$dir/quillpost.bash" "$line"
    ;;
  zsh) zsh -f "$here/complete.zsh" "$dir" "$line" ;;
  fish) fish --no-config -c 'source $argv[1]; complete -C$argv[2]' "$dir/quillpost.fish" "$line" | cut -f1 ;;
  *)
    echo "complete.sh: no shell $shell" >&2
    exit 64
    ;;
esac | sed '/^$/d' | LC_ALL=C sort -u
