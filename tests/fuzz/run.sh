#!/usr/bin/env bash
# Builds the fuzz target with clang in its own tree and runs it over the seed corpus.
# Usage: tests/fuzz/run.sh [source dir] [seconds] [extra libFuzzer options...]
# FLIPMOTE_FUZZ_BUILD overrides the build tree (default: <source dir>/build-fuzz).
# Runs longer than ten minutes are split over FLIPMOTE_FUZZ_JOBS processes (default 2): one
# process slows as its corpus and the sanitizer's bookkeeping grow, and a machine has cores.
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

# A script of 256 bytes is some hundred steps: past every queue bound and restart. Longer ones
# reach nothing new and make every run slower.
options=(-max_total_time="$seconds" -max_len=256 -print_final_stats=1)
if [ "$seconds" -gt 600 ]; then
  options+=(-fork="${FLIPMOTE_FUZZ_JOBS:-2}")
fi

# New inputs go to a corpus in the build tree; the committed seeds stay as they are.
mkdir -p "$build/fuzz-corpus" "$build/fuzz-artifacts"
exec "$build/tests/fuzz/fuzz_intake" "${options[@]}" \
  -artifact_prefix="$build/fuzz-artifacts/" "$@" "$build/fuzz-corpus" "$src/tests/fuzz/corpus"
