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
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/folder"
touch "$work/fw.mot" "$work/report.html"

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
    (cd "$work" && HOME=$work fish --no-config -c "source '$fish_script'; complete -C '$1'" 2>&1 | cut -f1)
  }
  # expect LINE WORD... : each WORD is offered; "!WORD" is not
  expect() {
    local line=$1 got
    shift
    got=$(complete_line "$line")
    for word in "$@"; do
      if [[ $word == !* ]]; then
        grep -qxF -- "${word#!}" <<< "$got" || continue
        echo "FAIL (fish) '$line': '${word#!}' offered; got: $(tr '\n' ' ' <<< "$got")"
      else
        grep -qxF -- "$word" <<< "$got" && continue
        echo "FAIL (fish) '$line': '$word' not offered; got: $(tr '\n' ' ' <<< "$got")"
      fi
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
  # the value of an option is no command: the commands still follow it
  expect "toviktool-cli --device-dir folder " calibrate records '!folder/'
  expect "toviktool-cli --trace t.jsonl --fault paper-jam cal" calibrate
  # each positional argument at its place
  expect "toviktool-cli calibrate full " '!full' '!connect-check'
  expect "toviktool-cli motor main " '!main' '!stop'
  expect "toviktool-cli firmware-load f" fw.mot folder/
  expect "toviktool-cli write-flash f" fw.mot
  expect "toviktool-cli write-flash 0 f" fw.mot
  # the station records
  expect "toviktool-cli records " list show certificate send
  expect "toviktool-cli records show " '!show' '!list'
  expect "toviktool-cli records certificate 0123abcd --out r" report.html
  expect "toviktool-cli records --" --pending --since --csv
  expect "toviktool-cli calibrate full --" --mode --report '!--pending'
fi

[[ $ran -eq 1 ]] || exit 77
[[ $failures -eq 0 ]] || { echo "$failures failure(s)"; exit 1; }
echo "zsh and fish completion: read, and fish offers what it should"
