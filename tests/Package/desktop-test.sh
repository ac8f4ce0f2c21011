#!/usr/bin/env bash
# The menu entry and the AppStream metainfo pass their validators.
#   desktop-test.sh DATA_FOLDER SHARE_FOLDER
set -uo pipefail
data=$1
share=$2
failures=0
ran=0
if command -v desktop-file-validate >/dev/null; then
  ran=1
  for entry in "$data"/desktop/*.desktop; do
    out=$(desktop-file-validate "$entry" 2>&1) && [[ -z $out ]] || { echo "FAIL: $entry: $out"; failures=$((failures + 1)); }
  done
fi
if command -v appstreamcli >/dev/null; then
  ran=1
  for metainfo in "$share"/metainfo/*.metainfo.xml; do
    appstreamcli validate --no-net --pedantic --explain "$metainfo" || failures=$((failures + 1))
  done
fi
[[ $ran -eq 1 ]] || exit 77
[[ $failures -eq 0 ]] || exit 1
echo "desktop entry and metainfo valid"
