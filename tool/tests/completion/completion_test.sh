#!/usr/bin/env bash
# Completes command lines with one shell and the completion file the build
# generated, and checks what it offers:   completion_test.sh bash|zsh|fish DIR
set -uo pipefail
shell=$1 dir=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || { echo "$shell is not installed (scripts/setup installs it)"; exit 1; }

# The line typed, then every candidate expected, space-separated.
cases=(
  "quillpost rel|relay"
  "quillpost relay st|status"
  "quillpost help rel|relay"
  "quillpost --home /tmp wa|wait"
  "quillpost send --t|--text --to"
  # relay status has --json only; the text command status also has --server.
  "quillpost relay status --|--home --json"
  "quillpost status --|--home --json --server"
  "quillpost relay run --service sms --d|--dry-run"
)
lines=()
for c in "${cases[@]}"; do lines+=("${c%%|*}"); done
mapfile -t out < <(timeout 60 "$here/complete.sh" "$shell" "$dir" "${lines[@]}")
failed=0
i=0
for c in "${cases[@]}"; do
  got=()
  while [[ $i -lt ${#out[@]} && ${out[i]} != -- ]]; do got+=("${out[i]}"); i=$((i + 1)); done
  i=$((i + 1))
  if [[ "${got[*]}" != "${c#*|}" ]]; then
    echo "$shell: '${c%%|*}' offered '${got[*]}', want '${c#*|}'"
    failed=1
  fi
done
exit $failed
