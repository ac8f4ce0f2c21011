#!/usr/bin/env bash
# A man page as man shows it: no warnings from groff, and every option of the program's
# --help, every command and every option of each command in it.
#   manpage-test.sh PROGRAM PAGE.1.gz
set -uo pipefail
program=$1
page=$2
command -v man >/dev/null || exit 77
failures=0

warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  echo "FAIL: man --warnings: $warnings"
  failures=$((failures + 1))
fi
text=$(MANWIDTH=250 man -E ascii -P cat -l "$page" 2>/dev/null | col -b)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
  grep -q "^$section\$" <<< "$text" || { echo "FAIL: no section $section"; failures=$((failures + 1)); }
done

# Each variable that a file's path names ($TMPDIR/TovikTool.log) is in ENVIRONMENT.
section_of() { awk -v s="$1" '$0 == s {on = 1; next} /^[A-Z][A-Z ]*$/ {on = 0} on' <<< "$text"; }
environment=$(section_of ENVIRONMENT)
for variable in $(section_of FILES | grep -oE '\$[A-Z_]+' | sort -u); do
  grep -qE "^ +([A-Z_]+, )*${variable#$}(,|[[:space:]]|$)" <<< "$environment" ||
    { echo "FAIL: FILES names $variable, which ENVIRONMENT leaves out"; failures=$((failures + 1)); }
done
# A default that the help takes from the environment shows the variable, not the folder
# of whoever built the page.
if built=$(grep -oE '(/tmp/tovik-[0-9]+|/run/user/[0-9]+)[^ ]*' <<< "$text"); then
  echo "FAIL: the page names folders of the build's environment: $built"
  failures=$((failures + 1))
fi

# The option names of a --help text: the first column of its Options section.
options_of() {
  sed -n '/^Options:$/,/^$/p' | grep -E '^  -' | sed -E 's/^  ([^ ]+).*/\1/' | tr ',' '\n'
}
for option in $("$program" --help | options_of); do
  grep -qF -- "$option" <<< "$text" || { echo "FAIL: option $option missing"; failures=$((failures + 1)); }
done
commands=$("$program" --help | sed -n '/^Subcommands:$/,/^$/p' | grep -E '^  [a-z]' | awk '{print $1}')
if [[ -n $commands ]]; then
  grep -q '^COMMANDS$' <<< "$text" || { echo "FAIL: no section COMMANDS"; failures=$((failures + 1)); }
fi
for command in $commands; do
  # the command's own part of the page: from its heading to the next heading
  part=$(awk -v c="$command" '$0 == "   " c {on = 1; next} /^   [a-z]/ && on {exit} on' <<< "$text")
  if [[ -z $part ]]; then
    echo "FAIL: command $command missing"
    failures=$((failures + 1))
    continue
  fi
  for option in $("$program" "$command" --help | options_of | grep -vxE -- '-h|--help'); do
    grep -qF -- "$option" <<< "$part" || { echo "FAIL: $command $option missing"; failures=$((failures + 1)); }
  done
  for positional in $("$program" "$command" --help | sed -n '/^Positionals:$/,/^$/p' | grep -E '^  [A-Z]' | awk '{print $1}'); do
    grep -qF -- "$positional" <<< "$part" || { echo "FAIL: $command $positional missing"; failures=$((failures + 1)); }
  done
done

[[ $failures -eq 0 ]] || { echo "$failures failure(s) in $page"; exit 1; }
echo "$page: every option$([[ -n $commands ]] && echo ", command") and section, no warnings"
