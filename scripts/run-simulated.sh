#!/usr/bin/env bash
# Installs the dependencies, builds and runs the tool on the in-process virtual scanner.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/app/toviktool-cli --simulate inquiry "$@"
