#!/usr/bin/env bash
# Runs every fuzzer of the sanitizer build (stage "sanitize") for a fixed time,
# TOVIK_FUZZ_SECONDS each (20 by default), starting from its seed corpus. New inputs go
# to a scratch corpus in the build tree, never into the seeds; an input that crashes a
# fuzzer is kept in build-sanitize/fuzz-findings and fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${TOVIK_FUZZ_SECONDS:-20}
build=build-sanitize
findings=$build/fuzz-findings
mkdir -p "$findings"
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  scratch=$build/fuzz-corpus/$name
  mkdir -p "$scratch"
  echo "--- $name: $seconds s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp \
      "$fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" "$scratch" "fuzz/corpus/$name" >"$build/$name.log" 2>&1; then
    echo "$name FAILED; its findings: $(ls "$findings" | grep "^$name-" | tr '\n' ' ')"
    tail -n 60 "$build/$name.log"
    status=1
  else
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$name.log" | tr '\n' ' '
    echo
  fi
done
if ! ls "$build"/fuzz/fuzz_* >/dev/null 2>&1; then
  echo "no fuzzers in $build/fuzz: build the preset \"sanitize\" first" >&2
  exit 1
fi
exit "$status"
