# Sourced by scenario.sh as its last step, with its helpers and state: the web remote (remote/)
# in headless Chromium is the central, as a phone's browser would be. Chromium's Web Bluetooth
# always takes the first adapter, hci0, so the program now serves on hci1. The browser's device
# chooser is answered and the page's buttons are clicked over the DevTools protocol (cdp.py).

step "g: the web remote in headless Chromium on hci0, the program on hci1"
kill "$FM_PID"; wait "$FM_PID" 2>/dev/null; kill $KEYS_PID 2>/dev/null
no_adv() { ! adv_total; }
check "its advertisement goes with it" wait_for no_adv

# The earlier steps leave LE privacy on for one controller, may leave a short connection range
# in debugfs, and bonds between the two controllers in the other roles: a browser on a new
# phone meets none of that.
mountpoint -q /sys/kernel/debug || mount -t debugfs debugfs /sys/kernel/debug
DBG=/sys/kernel/debug/bluetooth
devices() {
  dbus-send --system --print-reply --dest=org.bluez / org.freedesktop.DBus.ObjectManager.GetManagedObjects 2>/dev/null \
    | grep -o '"/org/bluez/hci[0-9]*/dev_[0-9A-F_]*"' | tr -d '"' | sort -u
}
for i in 0 1; do
  mgmt --index "$i" power off >/dev/null
  mgmt --index "$i" privacy off >/dev/null
  echo 40 >"$DBG/hci$i/conn_max_interval" && echo 24 >"$DBG/hci$i/conn_min_interval"
  mgmt --index "$i" power on >/dev/null
done
say "both controllers: privacy off, range $(range 0) and $(range 1)"
# After the power cycle, when no link is left: removing a device bluetoothd still counts as
# connected waits out the D-Bus timeout for a disconnect that fails, and a powered-off adapter
# refuses to remove any. Keeping them is no choice either: for a device whose services it has
# resolved, BlueZ ignores the service UUIDs it advertises, so the browser's chooser, which
# filters on them, never offers it.
for d in $(devices); do
  dbus-send --system --print-reply --dest=org.bluez "${d%/dev_*}" org.bluez.Adapter1.RemoveDevice "objpath:$d" >/dev/null 2>&1
done
check "no device objects left from the earlier steps" test "$(devices | wc -l)" = 0

check "program started on hci1 with a uinput keyboard" start_program --adapter hci1
P=1; C=0; A=$(hci_addr hci1); B=$(hci_addr hci0)
check "it advertises on hci1" wait_for adv_is 1
check "and not on hci0" test "$(P=0 adv_count)" = 0
say "program on hci1 ($A), Chromium on hci0 ($B)"
WAIT=10 wait_for has_windows
sleep 1
before_windows=$(fm_windows)

# The guest's init leaves loopback down, and it has no ip(8).
python3 -c '
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH", b"lo", 0)))[1]  # SIOCGIFFLAGS
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))                           # SIOCSIFFLAGS: IFF_UP
' || say "could not bring loopback up"
# localhost is a secure context, as Web Bluetooth requires.
cp -r "$ART/remote" /tmp/remote
python3 -m http.server 8000 --bind 127.0.0.1 --directory /tmp/remote >"$L/http.log" 2>&1 &
HTTP_PID=$!
rm -rf /tmp/chromium && mkdir -p /tmp/chromium/Default
# The page speaks the browser's first language: a Chinese user's browser lists zh-CN first.
echo '{"intl": {"accept_languages": "zh-CN,zh"}}' >/tmp/chromium/Default/Preferences
# Web Bluetooth is off by default on Linux; the window is a phone's size.
chromium --headless=new --no-sandbox --disable-gpu --no-first-run --no-default-browser-check \
  --user-data-dir=/tmp/chromium --remote-debugging-port=9222 --enable-features=WebBluetooth \
  --window-size=412,892 --enable-logging=stderr --v=0 about:blank >"$L/chromium.log" 2>&1 &
CHROME_PID=$!

cdp() {  # cdp COMMAND ARGS...: the DevTools client; all it says goes to logs/cdp.log, the gist to steps.log
  CDP_OUT=$(python3 "$ART/cdp.py" 9222 "$@" 2>&1)
  local rc=$?
  echo "$CDP_OUT" >>"$L/cdp.log"
  echo "$CDP_OUT" | grep -E 'browser|\] page |chooser prompt|CHOOSER|CONNECTED|DRAG|FAILED' \
    | sed 's/^\[cdp *[0-9.]*s\] /    cdp: /' >>"$ART/steps.log"
  return $rc
}
check "Chromium opens the remote page from localhost" cdp open http://localhost:8000/
k0=$(nkeys)
check "the browser's chooser offers the program; the page connects" cdp connect Flipmote
PICKED=$(echo "$CDP_OUT" | sed -n 's/.*CHOOSER picked \([^ ]*\).*/\1/p')
SHOWN=$(echo "$CDP_OUT" | sed -n 's/^COMPUTER=//p')
check "the device picked is the program's controller ($A)" test "${PICKED^^}" = "$A"
check "the page shows the computer's name \"$EXPECT_INFO\" (shown: \"$SHOWN\")" test "$SHOWN" = "$EXPECT_INFO"

# The page's first write is its idle link probe; from a central the program has not seen it asks.
WAIT=90 check "to the program the browser is a new central: approval dialog (held up to a minute after a trusted remote wrote)" wait_for dialog
DLG=$(dialog)
say "dialog window $DLG, title \"$(xdotool getwindowname "$DLG")\""
check "no key pressed before approval" test "$(nkeys)" = "$k0"
check "dialog closed after a click on 允许" answer_allow

for click in 下一页:KEY_RIGHT 上一页:KEY_LEFT 开始放映:KEY_RIGHT 结束放映:KEY_ESC; do
  label=${click%:*} key=${click#*:}
  n=$(nkeys)
  cdp click "$label" || say "click $label: $(echo "$CDP_OUT" | grep FAILED)"
  WAIT=10 wait_for has_keys $((n + 2))
  sleep 0.3
  got=$(keys | tail -n +$((n + 1)) | tr '\n' ' ')
  rtt=$(echo "$CDP_OUT" | sed -n 's/.*page shows "\([^"]*\)".*/\1/p')
  at=$(echo "$CDP_OUT" | sed -n 's/^CLICKED_AT=//p')
  first=$(grep -o 'Event: time [0-9.]*, type 1 (EV_KEY)' "$KEYS" | tail -n +$((n + 1)) | head -n1 | awk '{print $3}' | tr -d ,)
  lag=$([ -n "$first" ] && [ -n "$at" ] && awk -v a="$at" -v b="$first" 'BEGIN{printf "%.0f ms", (b - a) * 1000}')
  say "click $label -> keys: ${got:-none }(click to key: ${lag:-?}; the page's round trip: \"${rtt:-none}\")"
  soft_check "$label gives $key as a press/release pair" test "$got" = "$key:1 $key:0 "
done
sleep 1
got=$(keys | tail -n +$((k0 + 1)) | tr '\n' ' ')
check "the four clicks gave exactly Right, Left, Right, Escape" \
  test "$got" = "KEY_RIGHT:1 KEY_RIGHT:0 KEY_LEFT:1 KEY_LEFT:0 KEY_RIGHT:1 KEY_RIGHT:0 KEY_ESC:1 KEY_ESC:0 "

# The extras: black screen is the B key of the same keyboard; the pointer, dragged on the page
# as a phone without a gyroscope does, is relative motion from the program's own pointer.
n=$(nkeys)
cdp click 黑屏 || say "click 黑屏: $(echo "$CDP_OUT" | grep FAILED)"
WAIT=10 wait_for has_keys $((n + 2))
sleep 0.3
got=$(keys | tail -n +$((n + 1)) | tr '\n' ' ')
say "click 黑屏 -> keys: ${got:-none }"
soft_check "黑屏 gives KEY_B as a press/release pair" test "$got" = "KEY_B:1 KEY_B:0 "
rel() { grep -c "type 2 (EV_REL), code $1 " "$MOTION" 2>/dev/null; }
has_motion() { [ "$(rel 0)" -gt 0 ] && [ "$(rel 1)" -gt 0 ]; }
cdp drag 激光笔 120 -60 || say "drag 激光笔: $(echo "$CDP_OUT" | grep FAILED)"
WAIT=10 wait_for has_motion
sum() { grep -o "type 2 (EV_REL), code $1 ([A-Z_]*), value -\?[0-9]*" "$MOTION" | awk '{s += $NF} END {print s + 0}'; }
say "drag 激光笔 120,-60 px -> $(rel 0) REL_X events (sum $(sum 0)), $(rel 1) REL_Y events (sum $(sum 1)) from $(cat "/sys/class/input/$PTR/device/name" 2>/dev/null)"
grep -m3 'EV_REL' "$MOTION" | sed 's/^/    /' >>"$ART/steps.log"
soft_check "the pointer moved right and up: REL_X > 0, REL_Y < 0" test "$(sum 0)" -gt 0 -a "$(sum 1)" -lt 0
check "the page is still connected" cdp state
say "$(echo "$CDP_OUT" | sed -n 's/.*page: //p')"
check "screenshot of the page at a phone's size: shots/web-remote.png" cdp shot "$ART/shots/web-remote.png" 412 892
kill "$CHROME_PID" "$HTTP_PID" 2>/dev/null
