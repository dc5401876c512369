#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format, or with --check only says which files
# differ (exit 1), as the test suite does. Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is missing (scripts/deps.sh test installs it)" >&2; exit 2; }
# A test's fixture is kept as the test needs it.
mapfile -t files < <( (git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h') \
  | grep -v '/fixture/')
if [ "${1:-}" = --check ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "not formatted: $f (scripts/format.sh formats it)"
      bad=1
    fi
  done
  [ "$bad" = 0 ] && echo "format ok: ${#files[@]} files ($(clang-format --version))"
  exit "$bad"
fi
clang-format --style=file -i "${files[@]}"
