#!/usr/bin/env bash
# Installs the Debian packages the program, its tests or both need. Idempotent: it only calls
# apt-get when something is missing. Usage: scripts/deps.sh run|test|package
set -euo pipefail
what=${1:-run}

# The panel's texts are Chinese: a desktop without a CJK font would show empty boxes.
# Qt's own translations give the standard buttons the program's language; lupdate/lrelease
# compile ours, help2man writes the manual page from --help.
# xkbcommon and the Wayland client library find which key types a letter in the layout in use.
runtime=(qt6-base-dev qt6-svg-dev libqt6svg6 qt6-qpa-plugins qt6-wayland libevdev-dev libxtst-dev libx11-dev
         libxkbcommon-dev libwayland-dev
         cmake ninja-build g++ pkg-config fonts-wqy-microhei
         qt6-tools-dev qt6-l10n-tools qt6-translations-l10n help2man)
# Building the Debian package; the tests also check it as a package checker would.
packaging=(dpkg-dev gzip)
# bluez: the package test installs the .deb with dpkg, which wants its dependencies present.
# setxkbmap (x11-xkb-utils) switches Xvfb's layout under the letter tests.
testing=(xvfb trayer openbox xdotool x11-utils x11-xkb-utils imagemagick dbus-daemon clang-format
         python3-dbus python3-gi gir1.2-glib-2.0 chromium
         desktop-file-utils appstream lintian bluez)
# The remote page's tests drive Chromium from Node; a Node from elsewhere with its own npm will do.
command -v npm >/dev/null || testing+=(nodejs npm)
# The Wayland rig: sway on its headless back end, grim for screenshots, wtype for keys and wev
# standing for the slideshow.
testing+=(sway grim wtype wev)
# The end-to-end benchmark reads the panel's activity lines over the accessibility bus.
testing+=(at-spi2-core)
# The fuzz target is built with clang and its libFuzzer runtime.
testing+=(clang libclang-rt-14-dev)
# The real-stack test runs BlueZ in a qemu guest.
realstack=(qemu-system-x86 mmdebstrap cpio xz-utils python3-minimal)

pkgs=("${runtime[@]}")
[ "$what" = test ] && pkgs+=("${packaging[@]}" "${testing[@]}" "${realstack[@]}")
[ "$what" = package ] && pkgs+=("${packaging[@]}")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
