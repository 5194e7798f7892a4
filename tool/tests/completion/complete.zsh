#!/usr/bin/env zsh
# Completes command lines with zsh's completion system and prints the
# candidates of each, one a line, then "--":   zsh -f complete.zsh DIR LINE...
# DIR holds _quillpost. Completion only runs in an interactive line editor,
# so each line is typed into an interactive zsh on a pseudo-terminal; compadd
# is wrapped to print each candidate with a marker as it is offered.
emulate -L zsh
zmodload zsh/zpty || exit 2
dir=$1
shift
setup=$(mktemp) || exit 2
trap 'rm -f $setup; zpty -d qp 2>/dev/null' EXIT
cat >$setup <<SETUP
PS1='' PROMPT='' RPROMPT=''
unsetopt zle_bracketed_paste 2>/dev/null
fpath=(${(q)dir} \${(M)fpath:#*/Completion(|/Base)})
autoload -Uz compinit && compinit -u -D
compadd() {
  # Calls that only compute matches pass through.
  if (( \${@[(I)-(O|A|D)*]} )); then builtin compadd "\$@"; return; fi
  local -a found
  builtin compadd -O found "\$@"
  local w
  for w in \$found; do print -r -- "QPCAND:\$w"; done
  builtin compadd "\$@"
}
qp-done() { print -r -- QPDONE; }
# The completion system empties comppostfuncs after each completion.
qp-complete() { comppostfuncs=(qp-done); zle complete-word; }
zle -N qp-complete
bindkey '^I' qp-complete
bindkey '^U' kill-whole-line
print QPREADY
SETUP
zpty qp zsh -f -i
zpty -w qp "source ${(q)setup}"
out=''
zpty -r qp out '*QPREADY*' || exit 2
for line in "$@"; do
  # Each line replaces what the one before left.
  zpty -w -n qp $'\C-u'"$line"$'\t'
  zpty -r qp out '*QPDONE*' || exit 2
  for l in ${(f)out}; do
    l=${l//$'\r'/}
    [[ $l == *QPCAND:* ]] && print -r -- ${l#*QPCAND:}
  done
  print -- --
done
