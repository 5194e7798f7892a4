#!/usr/bin/env bash
# Renders each generated manual page with groff, warnings on, and checks that
# together they describe every command the tool's general usage page lists:
#   man_test.sh MANDIR QUILLPOST
set -uo pipefail
mandir=$1 tool=$2
command -v groff >/dev/null || { echo "groff is not installed (scripts/setup installs it)"; exit 1; }
failed=0
rendered=""
shopt -s nullglob
pages=("$mandir"/*.1)
[[ ${#pages[@]} -ge 2 ]] || { echo "no manual pages in $mandir"; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "$(basename "$page"): $warnings"
    failed=1
  fi
  rendered+=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)$'\n'
done
# The commands: each row of the general page's lists, up to the global flags.
mapfile -t listed < <("$tool" help | sed -n '/^Texts/,/^Global flags/p' | sed -n 's/^  \([a-z][a-z]*\)\( [a-z][a-z]*\)\{0,1\}.*/\1\2/p')
[[ ${#listed[@]} -ge 10 ]] || { echo "could not read the commands from '$tool help'"; exit 1; }
for command in "${listed[@]}"; do
  if ! grep -q -- "quillpost $command" <<<"$rendered"; then
    echo "no manual page describes 'quillpost $command'"
    failed=1
  fi
done
exit $failed
