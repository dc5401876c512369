#!/usr/bin/env bash
# The program against the real Linux Bluetooth stack: boots a qemu guest (Debian kernel,
# bluetoothd, two btvirt LE controllers) once, runs scenario.sh in it with the program
# built here, and leaves the evidence in ARTIFACT_DIR.
#
#   usage: realstack.sh FLIPMOTE_BINARY ARTIFACT_DIR [LINK_HELPER POLKIT_ACTION]
#   env:   FLIPMOTE_REALSTACK_CACHE  where built guests are kept (default /var/tmp/flipmote-realstack)
#          GUEST_TIMEOUT             seconds for the whole guest run (default 2400)
#
# The guest is rebuilt only when guest-packages, build-guest.sh or guest-init.sh change.
# Anything that keeps the guest from running is a failure, never a skip.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || [ $# -eq 4 ] || { sed -n '2,11p' "$0"; exit 2; }
BIN=$(readlink -f "$1")
ART=$(mkdir -p "$2" && cd "$2" && pwd)
# The low-latency switch's helper and polkit action, installed in the guest as the package does.
HELPER=${3:+$(readlink -f "$3")}
POLICY=${4:+$(readlink -f "$4")}
CACHE=${FLIPMOTE_REALSTACK_CACHE:-/var/tmp/flipmote-realstack}
t0=$SECONDS
say() { echo "[realstack +$((SECONDS - t0))s] $*"; }
die() { echo "[realstack] FAIL: $*" >&2; exit 1; }

[ -x "$BIN" ] || die "no program binary at $1"
command -v qemu-system-x86_64 >/dev/null \
  || die "qemu-system-x86_64 not found: this test needs qemu to run BlueZ; install it with scripts/deps.sh test"

# Root is needed to build the guest (mmdebstrap into a directory, chroot) and, by the
# default qemu sandboxing, nothing else; without it, re-run through sudo when possible.
if [ "$(id -u)" != 0 ]; then
  sudo -n true 2>/dev/null || die "needs root or password-less sudo to build the guest"
  exec sudo -n --preserve-env=FLIPMOTE_REALSTACK_CACHE,GUEST_TIMEOUT "$0" "$BIN" "$ART" ${HELPER:+"$HELPER" "$POLICY"}
fi

key=$(cat "$HERE/guest-packages" "$HERE/build-guest.sh" "$HERE/guest-init.sh" | sha256sum | cut -c1-16)
GUEST=$CACHE/guest-$key
mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9   # concurrent runs share one build
if [ -f "$GUEST/vmlinux" ] && [ -f "$GUEST/initrd.img" ]; then
  say "reusing guest $GUEST"
else
  say "building guest $GUEST (log: $ART/build-guest.log)"
  rm -rf "$GUEST"
  if ! DEBCACHE=$CACHE/debcache "$HERE/build-guest.sh" "$GUEST" >"$ART/build-guest.log" 2>&1; then
    tail -n 25 "$ART/build-guest.log" >&2
    rm -rf "$GUEST"
    die "the guest could not be built (see $ART/build-guest.log)"
  fi
  tail -n 1 "$ART/build-guest.log"
  # older guests only take space
  find "$CACHE" -maxdepth 1 -name 'guest-*' ! -name "guest-$key" -exec rm -rf {} +
fi
flock -u 9

# The share is the artefact folder itself: what the guest writes is what people read.
find "$ART" -mindepth 1 ! -name build-guest.log -exec rm -rf {} +
cp "$HERE/scenario.sh" "$ART/run.sh"
cp "$HERE/webremote.sh" "$HERE/systempairing.sh" "$HERE/x11layouts.sh" "$HERE/wayland.sh" "$HERE/cdp.py" "$HERE/findbox.py" "$ART/"
cp -r "$HERE/../../remote" "$ART/remote"
cp "$BIN" "$ART/flipmote"
if [ -n "$HELPER" ]; then cp "$HELPER" "$ART/flipmote-link-range"; cp "$POLICY" "$ART/link-range.policy"; fi

say "booting (qemu TCG, 2 CPUs); scenario output follows"
# The root file system is an initramfs of some 600 MB, most of it the browser, unpacked into
# the guest's memory beside itself: with 2 GB the kernel panics while unpacking it.
set +e
timeout --foreground -k 10 "${GUEST_TIMEOUT:-2400}" \
  qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp 2 -m 3072 \
    -nographic -no-reboot -nic none \
    -kernel "$GUEST/vmlinux" -initrd "$GUEST/initrd.img" \
    -append "console=ttyS0 rdinit=/init quiet panic=-1 tsc=reliable" \
    -virtfs "local,path=$ART,mount_tag=share,security_model=none,id=share" \
    </dev/null 2>&1 | stdbuf -oL tr -d '\r' >"$ART/console.log" &
qemu=$!
# Show progress while it runs, not only at the end: CI logs are read when something hangs.
tail -n +1 --pid=$qemu -f "$ART/console.log" 2>/dev/null | grep --line-buffered -v '^\s*$' &
wait $qemu
qrc=$?
sleep 0.3
set -e
rm -rf "$ART/flipmote" "$ART/flipmote-link-range" "$ART/link-range.policy" "$ART/run.sh" "$ART/webremote.sh" "$ART/systempairing.sh" "$ART/x11layouts.sh" "$ART/wayland.sh" "$ART/cdp.py" "$ART/findbox.py" "$ART/remote"

for fb in "$ART"/shots/*.xwd; do
  [ -f "$fb" ] || continue
  python3 "$HERE/xwd2png.py" "$fb" "${fb%.xwd}.png" && rm -f "$fb"
done
say "wall time $((SECONDS - t0)) s; artefacts in $ART"
if [ ! -f "$ART/rc" ]; then
  [ "$qrc" = 124 ] && die "the guest did not finish within ${GUEST_TIMEOUT:-2400} s (console: $ART/console.log)"
  die "the guest never ran the scenario (qemu exit $qrc; console: $ART/console.log)"
fi
rc=$(cat "$ART/rc")
[ "$rc" = 0 ] || die "scenario failed with code $rc; see $ART/steps.log and $ART/logs/"
say "PASS"
