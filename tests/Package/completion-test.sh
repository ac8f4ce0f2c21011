#!/usr/bin/env bash
# The bash completion of toviktool-cli as a user meets it: the script the program writes is
# loaded into bash (with bash-completion's helpers when they are installed, and without),
# and each line below is completed as if Tab were pressed at its end.
#   completion-test.sh TOVIKTOOL_CLI COMPLETION_SCRIPT
set -uo pipefail
program=$(realpath "$1")
script=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p folder
touch fw.mot report.html
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config TMPDIR=$work
mkdir -p "$XDG_RUNTIME_DIR"

failures=0

# Completes LINE (Tab at its end) in a fresh bash, with or without bash-completion; prints
# each word as the line would show it once taken (bash puts a reply in place of the text
# after the last blank or '='), one a line, sorted.
offered() {
  local mode=$1 line=$2
  bash --norc --noprofile -c '
    mode=$1 program=$2 script=$3 line=$4
    if [[ $mode == bash-completion ]]; then
      [[ -r /usr/share/bash-completion/bash_completion ]] || exit 77
      source /usr/share/bash-completion/bash_completion
    fi
    source "$script"
    # the words as readline splits them: blanks, and "=" a word of its own
    read -ra COMP_WORDS <<< "${line//=/ = }"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$program
    COMP_LINE="$program ${line#* }"
    COMP_POINT=${#COMP_LINE}
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _toviktool_cli toviktool-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    last=${line##* }
    replaced=${last##*=}
    for reply in "${COMPREPLY[@]}"; do printf "%s\n" "${last%"$replaced"}$reply"; done | sort
  ' _ "$mode" "$program" "$script" "$line"
}

# expect MODE LINE WORD... : each WORD is offered; "!WORD" is not
expect() {
  local mode=$1 line=$2
  shift 2
  local got
  got=$(offered "$mode" "$line")
  local status=$?
  if [[ $status == 77 ]]; then return 0; fi
  for word in "$@"; do
    if [[ $word == !* ]]; then
      grep -qxF -- "${word#!}" <<< "$got" || continue
      echo "FAIL ($mode) '$line': '${word#!}' offered; got: $(tr '\n' ' ' <<< "$got")"
    else
      grep -qxF -- "$word" <<< "$got" && continue
      echo "FAIL ($mode) '$line': '$word' not offered; got: $(tr '\n' ' ' <<< "$got")"
    fi
    failures=$((failures + 1))
  done
}

for mode in plain bash-completion; do
  # commands, options of the program and of a command
  expect $mode "toviktool-cli " devices calibrate firmware-load srec-info '!--json'
  expect $mode "toviktool-cli cal" calibrate '!capture'
  expect $mode "toviktool-cli --j" --json
  expect $mode "toviktool-cli --simulate --json cou" counters
  expect $mode "toviktool-cli counters --" --clear --set --json --device
  expect $mode "toviktool-cli --sim" --simulate --simulate=
  # values: counter and parameter names, fault kinds, words of a positional argument
  expect $mode "toviktool-cli counters --set " total= p01-jam= replacement3=
  expect $mode "toviktool-cli params --set SR_" SR_SLICE= SR_POWER_ON= '!DFD_PAPER='
  expect $mode "toviktool-cli --fault " motor-error= paper-jam imprinter=16v-off no-reconnect=reset
  expect $mode "toviktool-cli --fault imprinter=" imprinter=no-head imprinter=unplugged '!imprinter=imprinter=no-head'
  expect $mode "toviktool-cli --fault=pap" --fault=paper-jam
  expect $mode "toviktool-cli counters --set=tot" --set=total=
  expect $mode "toviktool-cli --simulate calibrate " connect-check full dfd '!--mode'
  expect $mode "toviktool-cli --simulate calibrate full --mode " gray100 color200
  expect $mode "toviktool-cli motor " main third stop
  expect $mode "toviktool-cli --device-dir folder motor main --json " '!main'
  # files and folders
  expect $mode "toviktool-cli firmware-load f" fw.mot folder
  expect $mode "toviktool-cli calibrate full --report r" report.html
  expect $mode "toviktool-cli --device-dir f" folder '!fw.mot'
  expect $mode "toviktool-cli --simulate=f" --simulate=fw.mot
  # write-flash [ADDR] FILE: the file may come first
  expect $mode "toviktool-cli write-flash f" fw.mot folder
  expect $mode "toviktool-cli write-flash 0 f" fw.mot
  # the station records: the actions, then the id (typed), the certificate's file
  expect $mode "toviktool-cli records " list show certificate send '!--pending'
  expect $mode "toviktool-cli records --" --pending --csv --since --limit --local --out --timeout --json
  expect $mode "toviktool-cli records show " '!show' '!list'
  expect $mode "toviktool-cli records certificate 0123abcd --out r" report.html
  expect $mode "toviktool-cli --records host=h records " list send
  # --device: the names "devices" lists, asked with the device options already typed
  expect $mode "toviktool-cli --simulate --device " vscanner-KV-70-DM000001
  expect $mode "toviktool-cli --device " '!vscanner-KV-70-DM000001'
done

# the words of a value list are the command's own: each is named in the command's help
for pair in "counters --set" "params --set" "calibrate STAGE" "calibrate --mode" "motor MOTOR" \
            "blink STATE" "imprinter ACTION" "scan --resolution" "peek --size" "dfd-settings --set"; do
  read -r command argument <<< "$pair"
  entry=$(bash -c 'source "$1"; if [[ $3 == -* ]]; then __toviktool_cli_options "$2"; else __toviktool_cli_positionals "$2"; fi' \
            _ "$script" "$command" "$argument" | grep "^$argument words ")
  help=$("$program" "$command" --help)
  for word in ${entry#"$argument words "}; do
    grep -qF -- "${word%=}" <<< "$help" && continue
    echo "FAIL: '$command $argument' completes '$word', which '$command --help' does not name"
    failures=$((failures + 1))
  done
  [[ -n $entry ]] || { echo "FAIL: '$command $argument' completes no words"; failures=$((failures + 1)); }
done

# the counter names are those the command shows
counters=$("$program" --simulate counters | sed 's/ = .*/=/' | sort | tr '\n' ' ')
listed=$(bash -c 'source "$1"; __toviktool_cli_options counters' _ "$script" | sed -n 's/^--set words //p' | tr ' ' '\n' | sort | tr '\n' ' ')
[[ $counters == "$listed" ]] || { echo "FAIL: counters shows '$counters', the completion has '$listed'"; failures=$((failures + 1)); }

if [[ $failures -ne 0 ]]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "bash completion: every case offered as expected"
