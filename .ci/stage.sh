# stage NAME COMMAND [ARGS...]: runs one stage of .ci/run and prints its duration; at the
# end of the run (or at the first failure) prints the durations of all stages.
ci_started=$SECONDS
ci_summary=()

ci_report() {
  local status=$?
  echo
  echo "=== CI stages"
  local line
  for line in "${ci_summary[@]}"; do echo "    $line"; done
  echo "    total $((SECONDS - ci_started)) s, $( [ "$status" -eq 0 ] && echo passed || echo FAILED)"
}
trap ci_report EXIT

stage() {
  local name=$1
  shift
  local started=$SECONDS
  echo
  echo "=== stage $name: $*"
  if "$@"; then
    ci_summary+=("$(printf '%-12s %5d s' "$name" $((SECONDS - started)))")
    echo "=== stage $name: passed in $((SECONDS - started)) s"
  else
    local status=$?
    ci_summary+=("$(printf '%-12s %5d s  FAILED (exit %d)' "$name" $((SECONDS - started)) "$status")")
    echo "=== stage $name: FAILED (exit $status) after $((SECONDS - started)) s"
    exit "$status"
  fi
}
