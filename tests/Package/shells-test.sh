#!/usr/bin/env bash
# The zsh and fish completion of toviktool-cli: zsh reads its script; fish, which can
# complete a line without a terminal, offers the commands, options and values.
#   shells-test.sh SHARE_FOLDER TOVIKTOOL_CLI
set -uo pipefail
share=$1
# the completion asks the program on the PATH for the devices
PATH=$(dirname "$(realpath "$2")"):$PATH
zsh_script=$share/zsh/vendor-completions/_toviktool-cli
fish_script=$share/fish/vendor_completions.d/toviktool-cli.fish
failures=0
ran=0

if command -v zsh >/dev/null; then
  ran=1
  zsh -n "$zsh_script" || { echo "FAIL: zsh cannot read $zsh_script"; failures=$((failures + 1)); }
  # the function loads through compinit from its folder; -D: no dump file (a dump written
  # to /dev/null would be renamed over it)
  out=$(zsh -f -c "fpath=(${zsh_script%/*} \$fpath); autoload -Uz compinit; compinit -u -D; \
                   print -r -- \$_comps[toviktool-cli]" 2>&1)
  [[ $out == _toviktool-cli ]] || { echo "FAIL: compinit does not take the zsh script: $out"; failures=$((failures + 1)); }
fi

if command -v fish >/dev/null; then
  ran=1
  fish --no-execute "$fish_script" || { echo "FAIL: fish cannot read $fish_script"; failures=$((failures + 1)); }
  complete_line() {
    HOME=$(mktemp -d) fish --no-config -c "source '$fish_script'; complete -C '$1'" 2>&1 | cut -f1
  }
  expect() {
    local line=$1 got
    shift
    got=$(complete_line "$line")
    for word in "$@"; do
      grep -qxF -- "$word" <<< "$got" && continue
      echo "FAIL (fish) '$line': '$word' not offered; got: $(tr '\n' ' ' <<< "$got")"
      failures=$((failures + 1))
    done
  }
  expect "toviktool-cli cal" calibrate
  expect "toviktool-cli --js" --json
  expect "toviktool-cli counters --" --clear --set
  expect "toviktool-cli counters --set " total= p01-jam=
  expect "toviktool-cli --fault " paper-jam motor-error=
  expect "toviktool-cli calibrate " connect-check full
  expect "toviktool-cli --simulate --device " vscanner-KV-70-DM000001
fi

[[ $ran -eq 1 ]] || exit 77
[[ $failures -eq 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "zsh and fish completion: read, and fish offers what it should"
