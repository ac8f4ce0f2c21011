#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test (what CI runs).
#   scripts/test.sh
# While developing: builds what changed and runs the tests labelled `quick` (each well
# under a second, a few seconds in all); further arguments go to ctest (-L Cli: one
# module's quick tests, -R Trace, --repeat until-fail:5).
#   scripts/test.sh --quick [CTEST ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --quick ]]; then
  shift
  scripts/build.sh
  exec ctest --preset default -j"$(nproc)" -L quick "$@"
fi
scripts/install-deps.sh
scripts/build.sh
ctest --preset default -j"$(nproc)"
