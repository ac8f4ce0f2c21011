#!/usr/bin/env bash
# Builds the Debian packages in build-package (preset "package": the prefix /usr, no
# tests) and prints their paths:
#   toviktool-cli_VERSION_ARCH.deb  the command line and the virtual scanner (no Qt)
#   toviktool_VERSION_ARCH.deb      the dialog program; needs toviktool-cli of the same build
# Install both with: apt-get install ./build-package/toviktool_*.deb ./build-package/toviktool-cli_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset package >/dev/null
cmake --build --preset package -j"${TOVIK_JOBS:-$(nproc)}"   # TOVIK_JOBS: at most so many compilers
rm -f build-package/*.deb
cpack --config build-package/CPackConfig.cmake -B build-package -G DEB >build-package/cpack.log 2>&1 || {
  cat build-package/cpack.log >&2
  exit 1
}
ls "$PWD"/build-package/*.deb
