#!/usr/bin/env bash
# The Debian package as a user gets it: built by cpack from the build tree, its files and their
# modes, the menu entry and metainfo as the desktop's tools read them, lintian's errors; then
# installed over an older version and again, started from /usr/bin under Xvfb with a tray,
# removed and purged, leaving nothing of the package and every file of the user's.
# Usage: package.sh BUILD-DIR ARTIFACTS-DIR
set -euo pipefail
build=$(realpath "$1")
artifacts=$2
mkdir -p "$artifacts"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: installing and purging the package needs root (dpkg -i); run the tests as root, as CI does."
  exit 77
fi
if dpkg-query -W -f='${Status}' flipmote 2>/dev/null | grep -q 'installed'; then
  echo "SKIPPED: a flipmote package is installed on this machine; this test would replace and purge it."
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  dpkg --purge flipmote >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# ---- Build ---------------------------------------------------------------------------------------
echo "[$SECONDS s] build"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/flipmote_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)
cp "$deb" "$artifacts/"
echo "built $(basename "$deb")"
dpkg-deb -f "$deb" Depends | tee "$artifacts/depends.txt"

# ---- Contents and modes --------------------------------------------------------------------------
echo "[$SECONDS s] contents and modes"
dpkg-deb -c "$deb" | awk '{print $1, $2, $NF}' | sed 's| \./| /|' >"$work/list"
cp "$work/list" "$artifacts/package-files.txt"
expect() { # mode path
  grep -qxF -- "$1 root/root $2" "$work/list" || fail "expected $2 with mode $1, have: $(grep -F " $2" "$work/list" || echo nothing)"
}
expect -rwxr-xr-x /usr/bin/flipmote
expect -rw-r--r-- /usr/share/applications/flipmote.desktop
expect -rw-r--r-- /usr/share/icons/hicolor/scalable/apps/flipmote.svg
for size in 16 22 24 32 48 64 128 256; do
  expect -rw-r--r-- /usr/share/icons/hicolor/${size}x${size}/apps/flipmote.png
done
expect -rw-r--r-- /usr/share/metainfo/io.github.flipmote.flipmote.metainfo.xml
# The low-latency helper, run as root through pkexec: owned by root, writable by nobody else,
# and the polkit action names it by that very path.
expect -rwxr-xr-x /usr/libexec/flipmote/flipmote-link-range
expect -rw-r--r-- /usr/share/polkit-1/actions/io.github.flipmote.flipmote.link-range.policy
expect -rw-r--r-- /usr/lib/udev/rules.d/71-flipmote-uinput.rules
expect -rw-r--r-- /usr/share/flipmote/input-permission.html
expect -rw-r--r-- /usr/share/flipmote/input-permission.en.html
expect -rw-r--r-- /usr/share/man/man1/flipmote.1.gz
expect -rw-r--r-- /usr/share/doc/flipmote/README.md
expect -rw-r--r-- /usr/share/doc/flipmote/copyright
expect -rw-r--r-- /usr/share/doc/flipmote/changelog.Debian.gz
# Nothing writable by others, nothing set-id, nothing outside /usr.
awk '$1 ~ /^d/ {next} $1 !~ /^-rw[-x]r-[-x]r-[-x]$/ {bad=1; print "bad mode: " $0} END {exit bad}' "$work/list" \
  || fail "file modes"
awk '$3 !~ /^\/usr\// {bad=1; print "outside /usr: " $0} END {exit bad}' "$work/list" || fail "install paths"
for script in postinst postrm; do
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - "./$script" | grep -q '^-rwxr-xr-x root/root' || fail "$script mode"
done
dpkg-deb -f "$deb" Depends | grep -qE '(^|, )bluez(,|$)' || fail "Depends lacks bluez"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the libraries (shlibdeps)"

# ---- As the desktop's tools read it --------------------------------------------------------------
echo "[$SECONDS s] as the desktop's tools read it"
dpkg-deb -x "$deb" "$work/root"
grep -qF '<annotate key="org.freedesktop.policykit.exec.path">/usr/libexec/flipmote/flipmote-link-range</annotate>' \
  "$work/root/usr/share/polkit-1/actions/io.github.flipmote.flipmote.link-range.policy" || fail "polkit action does not name the helper"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' \
  "$work/root/usr/share/polkit-1/actions/io.github.flipmote.flipmote.link-range.policy" || fail "polkit action is not well-formed XML"
desktop-file-validate "$work/root/usr/share/applications/flipmote.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.flipmote.flipmote.metainfo.xml" \
  || fail "appstreamcli validate"
grep -q '^Name=Flipmote$' "$work/root/usr/share/applications/flipmote.desktop" || fail "English menu name"
grep -q '^Name\[zh_CN\]=页灵$' "$work/root/usr/share/applications/flipmote.desktop" || fail "Chinese menu name"
zcat "$work/root/usr/share/man/man1/flipmote.1.gz" | grep -qF -- '\-\-version' || fail "manual page lacks the options"
lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "$deb" | tee "$artifacts/lintian.txt" \
  || fail "lintian errors"

# ---- Install: over an older version, then the same again -----------------------------------------
echo "[$SECONDS s] install: over an older version, then the same again"
dpkg-deb -R "$deb" "$work/old"
sed -i "s/^Version: .*/Version: 0.0.1-1/" "$work/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/old" "$work/flipmote_0.0.1-1_amd64.deb" >/dev/null
dpkg -i "$work/flipmote_0.0.1-1_amd64.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "install of the older version"; }
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "upgrade"; }
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "installing the same version again"; }
[ "$(dpkg-query -W -f='${Version}' flipmote)" = "$version" ] || fail "installed version"
dpkg -L flipmote | sort >"$work/installed"
[ "$(/usr/bin/flipmote --version)" = "flipmote ${version%-*}" ] || fail "flipmote --version says $(/usr/bin/flipmote --version)"

# ---- Start it as the menu would, in a desktop with a tray ----------------------------------------
echo "[$SECONDS s] start it as the menu would, in a desktop with a tray"
user="$work/user"
mkdir -p "$user"/{home,config,data,cache,runtime}
chmod 700 "$user/runtime"
export HOME="$user/home" XDG_CONFIG_HOME="$user/config" XDG_DATA_HOME="$user/data" XDG_CACHE_HOME="$user/cache" \
       XDG_RUNTIME_DIR="$user/runtime" DBUS_SESSION_BUS_ADDRESS=disabled: DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent \
       LANG=C.UTF-8
mkdir -p "$XDG_CONFIG_HOME/Flipmote"
printf '[General]\nflipmote.trustedCentrals=A1B2C3D4-0000-4000-8000-0000000000AA\n' >"$XDG_CONFIG_HOME/Flipmote/Flipmote.conf"
# -noreset: the probe below is the server's first client, and a server resetting after it
# leaves could turn trayer away. A display is taken only once a client has really talked to
# it: a number the server picked can still belong to something else (another server's
# abstract socket, a stale socket file), and then trayer alone would say "cannot open display".
start_x() {
  local try display at=()
  for try in 1 2 3; do
    : >"$work/display"
    # after a miss, a number far from the ones servers usually pick
    ((try == 1)) || at=(":$((RANDOM % 400 + 100))")
    Xvfb "${at[@]}" -displayfd 4 -noreset -screen 0 1024x768x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.$try.log" &
    local xpid=$!; pids+=("$xpid")
    for _ in $(seq 100); do [ -s "$work/display" ] && break; kill -0 "$xpid" 2>/dev/null || break; sleep 0.1; done
    display=$(tr -dc 0-9 <"$work/display")
    if [ -n "$display" ]; then
      for _ in $(seq 50); do
        if DISPLAY=":$display" xwininfo -root >/dev/null 2>&1; then export DISPLAY=":$display"; return 0; fi
        kill -0 "$xpid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    echo "Xvfb try $try: display '${display}' not reachable; its log:"; cat "$work/xvfb.$try.log"
    kill "$xpid" 2>/dev/null || true
  done
  return 1
}
start_x || fail "no X server to start the program in"
trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 & pids+=($!)
# The tray first, as a desktop that is up before its menu is used.
for _ in $(seq 100); do xwininfo -root -tree 2>/dev/null | grep -q '"trayer"' && break; sleep 0.2; done
xwininfo -root -tree 2>/dev/null | grep -q '"trayer"' || { cat "$work/trayer.log"; fail "trayer did not start"; }
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/flipmote.desktop)
command -v "$exec_line" >/dev/null || fail "the menu's Exec=$exec_line is not on PATH"
"$exec_line" >"$work/run.log" 2>&1 & program=$!; pids+=("$program")
embedded=
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | awk '/"trayer"/ {t=1} t && /\("flipmote" "flipmote"\)/ {found=1} END {exit !found}'; then
    embedded=1; break
  fi
  sleep 0.2
done
import -window root "$artifacts/package-tray.png" 2>/dev/null || true
kill -0 "$program" 2>/dev/null || { cat "$work/run.log"; fail "the installed program exited"; }
[ -n "$embedded" ] || { cat "$work/run.log"; fail "no tray icon from the installed program"; }
kill "$program"; wait "$program" 2>/dev/null || true
[ -s "$XDG_DATA_HOME/Flipmote/diag.log" ] || fail "the program wrote no log"
cp "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf" "$work/conf.before"

# ---- Remove and purge ----------------------------------------------------------------------------
echo "[$SECONDS s] remove and purge"
dpkg --remove flipmote >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "remove"; }
dpkg --purge flipmote >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "purge"; }
dpkg-query -W -f='${Status}' flipmote 2>/dev/null | grep -q 'installed' && fail "still installed after purge"
while read -r path; do
  [ -d "$path" ] && continue
  [ -e "$path" ] && fail "$path is left after purge"
done <"$work/installed"
for dir in /usr/share/flipmote /usr/share/doc/flipmote; do [ -e "$dir" ] && fail "$dir is left after purge"; done
cmp -s "$work/conf.before" "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf" || fail "purge touched the user's trusted list"
[ -s "$XDG_DATA_HOME/Flipmote/diag.log" ] || fail "purge touched the user's log"
echo "package ok: $(basename "$deb"), $(grep -c '^-' "$work/list") files"
