#!/usr/bin/env bash
# Installs what is missing, builds a release and makes the Debian package; prints its path.
# Install it with: sudo apt install ./build-package/package/flipmote_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DFLIPMOTE_TESTS=OFF >/dev/null
cmake --build build-package -j"$(nproc)"
rm -f build-package/package/*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/package/*.deb
