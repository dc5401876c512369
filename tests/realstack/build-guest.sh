#!/usr/bin/env bash
# Builds the guest that runs the program against a real BlueZ: Debian's kernel booted
# uncompressed (PVH) and the whole root file system as one uncompressed initramfs.
#
#   usage: build-guest.sh OUTDIR        result: OUTDIR/vmlinux, OUTDIR/initrd.img
#   env:   DEBCACHE  .deb cache kept between builds (default OUTDIR/../debcache)
#
# The package list lives in guest-packages; guest.sh keys its cache on that file and on
# this script, so editing either one rebuilds the guest. Needs root (chroot, device nodes).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=$(mkdir -p "$1" && cd "$1" && pwd)
CACHE=${DEBCACHE:-$(dirname "$OUT")/debcache}
WORK=$OUT/work
PKGS=$(grep -v '^#' "$HERE/guest-packages" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
SOURCES=/etc/apt/sources.list.d/debian.sources
[ -f "$SOURCES" ] || SOURCES=/etc/apt/sources.list
t0=$SECONDS
log() { echo "[build-guest +$((SECONDS - t0))s] $*"; }

for tool in mmdebstrap cpio xz apt-get dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "build-guest: '$tool' missing; run scripts/deps.sh test" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "build-guest: needs root (mmdebstrap into a directory, chroot depmod)" >&2; exit 1; }

# The kernel comes from the same mirror as the root file system; only the image and a few
# module folders are used, so it is downloaded, not installed.
mkdir -p "$CACHE"
kpkg() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{print $2; exit}'; }
KPKG=$(kpkg)
[ -n "$KPKG" ] || { apt-get update -qq; KPKG=$(kpkg); }
[ -n "$KPKG" ] || { echo "build-guest: apt knows no linux-image-amd64" >&2; exit 1; }
KVER=${KPKG#linux-image-}
if ! ls "$CACHE/${KPKG}"_*.deb >/dev/null 2>&1; then
  log "downloading $KPKG"
  (cd "$CACHE" && apt-get download -q "$KPKG" 2>&1 | grep -v unsandboxed || true)
fi
rm -rf "$WORK" && mkdir -p "$WORK/kernel"
dpkg-deb -x "$CACHE/${KPKG}"_*.deb "$WORK/kernel"

# merged-usr hook: usrmerge would pull in perl. Documentation, translations and the browser's
# Vulkan debugging layer are never unpacked; the sync hooks keep the .debs between builds so a
# rebuild needs no downloads.
log "mmdebstrap bookworm: $PKGS"
R=$WORK/rootfs
mmdebstrap --quiet --variant=essential \
  --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
  --include="$PKGS" \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/qt6/translations/*' \
  --dpkgopt='path-exclude=/usr/lib/chromium/locales/*' --dpkgopt='path-include=/usr/lib/chromium/locales/en-US.pak' \
  --dpkgopt='path-exclude=/usr/lib/chromium/libVkLayer_khronos_validation.so' \
  --skip=download/empty --skip=essential/unlink \
  --setup-hook='mkdir -p "$1"/var/cache/apt/archives/' \
  --setup-hook="sync-in $CACHE /var/cache/apt/archives/" \
  --customize-hook="sync-out /var/cache/apt/archives $CACHE" \
  bookworm "$R" "$SOURCES"

# Only what the scenario loads: Bluetooth and the virtual controller, uinput and evdev,
# 9p for the share, and crypto/lib whole because SMP asks for its ciphers at run time.
log "kernel modules for $KVER"
KM=$WORK/kernel/lib/modules/$KVER
GM=$R/usr/lib/modules/$KVER
for d in net/bluetooth net/rfkill net/9p fs/9p fs/netfs fs/fscache drivers/virtio crypto lib arch/x86/crypto; do
  mkdir -p "$GM/kernel/$d" && cp -a "$KM/kernel/$d/." "$GM/kernel/$d/"
done
for m in drivers/bluetooth/hci_vhci drivers/input/evdev drivers/input/misc/uinput; do
  install -D -m644 "$KM/kernel/$m.ko" "$GM/kernel/$m.ko"
done
cp "$KM/modules.builtin" "$KM/modules.builtin.modinfo" "$GM/"
chroot "$R" depmod "$KVER"

# Under TCG the bzImage's own xz decompression costs about 10 s per boot.
BZ=$WORK/kernel/boot/vmlinuz-$KVER
XZOFF=$(LC_ALL=C grep -m1 -abo $'\xfd7zXZ\x00' "$BZ" | cut -d: -f1)
tail -c +$((XZOFF + 1)) "$BZ" | xz -dc >"$OUT/vmlinux.new" 2>/dev/null || true
[ "$(head -c4 "$OUT/vmlinux.new" | tail -c3)" = ELF ] || { echo "build-guest: could not extract vmlinux" >&2; exit 1; }

install -m755 "$HERE/guest-init.sh" "$R/init"
# The chromium packages leave an empty machine-id behind, which dbus-uuidgen takes as broken.
[ -s "$R/etc/machine-id" ] || rm -f "$R/etc/machine-id"
chroot "$R" dbus-uuidgen --ensure=/etc/machine-id
chroot "$R" fc-cache -s >/dev/null 2>&1 || true
# Xvfb runs without GLX drivers, Qt widgets need no GL and headless Chromium draws in
# software, so Mesa's drivers and the libraries only they use stay out of the image; so do
# cursor themes and dpkg's records. Qt's Wayland package brings its compositor side, which
# needs Qt Quick; only its client side is used here, and no EGL platform.
Q=$R/usr/lib/x86_64-linux-gnu
rm -rf "$Q"/libQt6Quick* "$Q"/libQt6Qml* "$Q"/libQt6WaylandCompositor* "$Q"/libQt6WaylandEglCompositorHwIntegration* \
  "$Q"/libQt6EglFS* "$Q"/libQt6EglFs* "$Q"/qt6/plugins/wayland-graphics-integration-server \
  "$Q"/qt6/plugins/egldeviceintegrations "$Q"/qt6/plugins/platforms/libqeglfs.so
rm -rf "$R"/usr/lib/x86_64-linux-gnu/dri "$R"/usr/lib/x86_64-linux-gnu/libLLVM* \
  "$R"/usr/lib/x86_64-linux-gnu/libz3.so* "$R"/usr/share/icons/Adwaita "$R"/usr/share/mime/packages \
  "$R"/var/lib/dpkg/info "$GM"/kernel/lib/test_*.ko \
  "$R"/usr/lib/udev/hwdb.* "$R"/usr/lib/x86_64-linux-gnu/gconv "$R"/var/cache/apt/* \
  "$R"/var/lib/apt/lists/* "$R"/usr/lib/python3.11/{test,pydoc_data,idlelib,ensurepip,lib2to3}

# Uncompressed on purpose: under TCG decompressing costs more per boot than loading the
# larger file.
log "packing initramfs"
(cd "$R" && find . -print0 | cpio --null --quiet -o -H newc) >"$OUT/initrd.img.new"
mv "$OUT/vmlinux.new" "$OUT/vmlinux" && mv "$OUT/initrd.img.new" "$OUT/initrd.img"
rm -rf "$WORK"
log "done: vmlinux $(du -h "$OUT/vmlinux" | cut -f1), initrd.img $(du -h "$OUT/initrd.img" | cut -f1)"
