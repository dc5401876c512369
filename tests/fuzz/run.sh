#!/usr/bin/env bash
# Builds the fuzz target with clang in its own tree and runs it over the seed corpus.
# Usage: tests/fuzz/run.sh [source dir] [seconds] [extra libFuzzer options...]
# FLIPMOTE_FUZZ_BUILD overrides the build tree (default: <source dir>/build-fuzz).
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))
build=${FLIPMOTE_FUZZ_BUILD:-$src/build-fuzz}

"$src/scripts/deps.sh" test

if [ ! -f "$build/CMakeCache.txt" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DFLIPMOTE_WERROR=ON -DFLIPMOTE_FUZZ=ON \
    "${launcher[@]}" >/dev/null
fi
cmake --build "$build" --target fuzz_intake

# New inputs go to a corpus in the build tree; the committed seeds stay as they are.
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
exec "$build/tests/fuzz/fuzz_intake" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" "$@" "$build/fuzz-corpus" "$src/tests/fuzz/corpus"
