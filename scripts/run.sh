#!/usr/bin/env bash
# Installs what is missing, builds the program and everything installed with it (so that
# `cmake --install build-run` finds it all), and starts the program in the tray.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIPMOTE_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)"
exec build-run/src/app/flipmote
