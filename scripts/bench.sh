#!/usr/bin/env bash
# Installs what is missing, builds the program and the benchmarks, runs every benchmark and
# prints one table. Each benchmark's own output is kept in build/artifacts/bench/.
# Figures depend on the machine and on what else runs on it: compare runs on one machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLIPMOTE_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target flipmote bench_bluezwrite bench_keytap bench_diag bench_e2e bench_pointer bench_trustscale
out=$build/artifacts/bench
mkdir -p "$out"

benches=(
  "bluezwrite|$build/bench/bench_bluezwrite"
  "keytap|$build/bench/bench_keytap"
  "diag|$build/bench/bench_diag"
  "e2e|$build/bench/bench_e2e"
  "pointer|$build/bench/bench_pointer"
  "trustscale|$build/bench/bench_trustscale"
  "tray_idle|bench/tray_idle.sh $build/src/app/flipmote 7"
)
failed=0
for b in "${benches[@]}"; do
  name=${b%%|*}
  echo "running $name ..." >&2
  # shellcheck disable=SC2086  # the command line is split on purpose
  if ! ${b#*|} >"$out/$name.log" 2>"$out/$name.err"; then
    echo "$name failed; see $out/$name.err" >&2
    failed=1
  fi
done

# One row per figure: lines with "median" give median/p99/max, a few others a single value.
table() {
  awk -v name="$1" '
    function grab(key) {
      if (match($0, key " [0-9.]+( ms| us)?")) return substr($0, RSTART + length(key) + 1, RLENGTH - length(key) - 1)
      return "-"
    }
    /^  thread |^note:/ { next }
    /median/ {
      label = $0; sub(/ *median.*/, "", label); sub(/ \(ms\):.*/, "", label); sub(/^ +/, "", label); sub(/ +n=[0-9]+$/, "", label); sub(/[:(]+$/, "", label)
      if (label == "") label = last
      n = ""; if (match($0, /n=[0-9]+/)) n = substr($0, RSTART + 2, RLENGTH - 2)
      if (match(label, /, [0-9]+ writes one at a time/)) {
        n = substr(label, RSTART + 2, RLENGTH - 2); sub(/ .*/, "", n); label = substr(label, 1, RSTART - 1)
      }
      if (match($0, /\(ms\): /)) unit = " ms"; else unit = ""
      printf "%-12s %-46s %6s %12s %12s %12s\n", name, substr(label, 1, 46), n, grab("median") unit, grab("p99"), grab("max")
      next
    }
    /writes\/s|memory|context switches/ {
      line = $0; sub(/^ +/, "", line)
      printf "%-12s %s\n", name, line
    }
    { l = $0; sub(/^ +/, "", l); sub(/[: ]+$/, "", l); last = l }' "$out/$1.log"
}
printf '\n%-12s %-46s %6s %12s %12s %12s\n' benchmark figure n median p99 max
printf '%s\n' "$(printf '%.0s-' {1..106})"
for b in "${benches[@]}"; do table "${b%%|*}"; done
exit $failed
