#!/usr/bin/env bash
# The whole tree built with clang, AddressSanitizer and UBSan, with the fuzzers (run by the
# stage "fuzz"); every test, and every fuzzer's seeds, run under the sanitizers with the
# options of the test preset "sanitize".
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$(nproc)"
ctest --preset sanitize -j"$(nproc)"
