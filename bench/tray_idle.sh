#!/usr/bin/env bash
# Start-up to tray icon, idle memory and idle wake-ups of the program under Xvfb with trayer.
# Usage: bench/tray_idle.sh [path/to/flipmote] [starts]
set -euo pipefail
prog=${1:-build/src/app/flipmote}
starts=${2:-7}
work=$(mktemp -d)
trap 'kill ${app:-} ${tray:-} ${xvfb:-} 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,cache,runtime}; chmod 700 "$work/runtime"

exec 3> "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & xvfb=$!
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/displayfd")"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_RUNTIME_DIR=$work/runtime DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-bus
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 & tray=$!
sleep 1

embedded() { xwininfo -root -tree 2>/dev/null | grep -q '("flipmote" "flipmote")'; }

times=()
for i in $(seq "$starts"); do
  t0=$(date +%s%N)
  "$prog" >/dev/null 2>&1 & app=$!
  until embedded; do sleep 0.002; done
  t1=$(date +%s%N)
  times+=($(( (t1 - t0) / 1000000 )))
  kill "$app"; wait "$app" 2>/dev/null || true
  until ! embedded; do sleep 0.01; done
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start to embedded icon (ms): ${times[*]}  median ${sorted[$(( ${#sorted[@]} / 2 ))]}"

"$prog" >/dev/null 2>&1 & app=$!
sleep 3
switches() { cat /proc/"$app"/task/*/status | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s}'; }
rss=$(awk '/^VmRSS/ {print $2}' /proc/"$app"/status)
before=$(switches); sleep 10; after=$(switches)
echo "idle resident memory: $(( rss / 1024 )) MB ($rss kB)"
echo "voluntary context switches over 10 s idle, all threads: $(( after - before ))"
for t in /proc/"$app"/task/*; do
  echo "  thread $(cat "$t/comm"): $(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")"
done
