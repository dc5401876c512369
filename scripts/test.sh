#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test (ctest).
# FLIPMOTE_SANITIZE=1 builds and runs the same suite under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

build=build
extra=()
if [ "${FLIPMOTE_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  extra=(-DFLIPMOTE_SANITIZE=ON)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIPMOTE_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
