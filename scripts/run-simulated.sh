#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the dialog program on the in-process
# virtual scanner. Extra arguments go to the program (for example --fault motor-error=0E30,
# or --simulate=FILE in place of --simulate to keep the scanner's state between runs).
# Without a display it shows the scanner through the command line instead. The build
# tree gets demonstration access codes (scripts/demo-access-codes), which it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh toviktool toviktool-cli tovik-vscanner  # the programs only; scripts/test.sh builds the rest
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: showing the virtual scanner through toviktool-cli instead of the dialog program."
  exec build/app/toviktool-cli --simulate info
fi
scripts/demo-access-codes build
exec build/app/toviktool --simulate "$@"
