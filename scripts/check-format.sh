#!/usr/bin/env bash
# Checks that every C++ file of the tree is as .clang-format formats it; prints each file
# that is not, with what would change, and exits 1 on any.
#
#   scripts/check-format.sh          checks the tree
#   scripts/check-format.sh --fix    formats the files that need it in place
#
# The style is that of clang-format 14: another major version formats some constructs
# differently, so that one is used when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
version=$("$tool" --version | grep -o 'version [0-9]*' | grep -o '[0-9]*$')
[ "$version" = 14 ] || echo "check-format: $tool is version $version, the tree's style is that of 14" >&2

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$tool" -i "${files[@]}"
  exit 0
fi
diffs=$(mktemp)
trap 'rm -f "$diffs"' EXIT
bad=0
for f in "${files[@]}"; do
  if ! diff -u --label "$f" --label "$f (formatted)" "$f" <("$tool" "$f") >"$diffs" 2>&1; then
    cat "$diffs"
    bad=$((bad + 1))
  fi
done
if [ "$bad" -gt 0 ]; then
  echo "check-format: $bad of ${#files[@]} files are not formatted (scripts/check-format.sh --fix)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
