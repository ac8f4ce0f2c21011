#!/usr/bin/env bash
# Configures and builds the tree in ./build: everything, or only the targets named.
#   scripts/build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build --preset default -j"$(nproc)" "${targets[@]}"
