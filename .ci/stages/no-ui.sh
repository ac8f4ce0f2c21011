#!/usr/bin/env bash
# The core, the command line and their tests without Qt, built without precompiled
# headers and unity batches, which would hide an #include that a file is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset no-ui >/dev/null
cmake --build --preset no-ui -j"$(nproc)"
ctest --preset no-ui -j"$(nproc)"
