#!/bin/bash
# Runs in the guest as root (PID 1's child), cwd /share = the host's artefact folder, with
# the program binary next to it. Real kernel, real bluetoothd 5.66, two btvirt LE
# controllers; the program runs under Xvfb with a tray host as on a desktop; a stock
# bluetoothctl on the other controller is the phone.
#
# Writes: steps.log (one line per step and check), logs/ (bluetoothd, btmon, each
# bluetoothctl session, the program's output and diag.log, key events), shots/ (frame
# buffer dumps the host turns into PNG). Exit 0 only when every check passed.
set -u
trap '' PIPE   # a bluetoothctl that died must fail a check, not kill the run
ART=/share
L=$ART/logs
mkdir -p "$L" "$ART/shots"
: >"$ART/steps.log"
T0=$(cut -d' ' -f1 /proc/uptime)

SVC_UUID=6e1c0001-3a42-4e8b-9f27-1c0a5b7d2e10
CMD_UUID=6e1c0002-3a42-4e8b-9f27-1c0a5b7d2e10
INFO_UUID=6e1c0003-3a42-4e8b-9f27-1c0a5b7d2e10
EXTRAS_UUID=6e1c0004-3a42-4e8b-9f27-1c0a5b7d2e10
# A pretty name with spaces and more than 20 UTF-8 bytes once they are gone: the value read
# over the air must be the spaceless name cut at a whole character ("机" would be byte 23).
PRETTY='Lab Bench 页灵演示机'
EXPECT_INFO='LabBench页灵演示'

el() { awk -v a="$T0" '{printf "%6.1f", $1 - a}' /proc/uptime; }
say() { echo "[$(el)s] $*" | tee -a "$ART/steps.log"; }
step() { say "== $*"; }
FAILED=0
check() {  # check "what" CMD...: records PASS/FAIL; a failure ends the run after cleanup
  local what=$1; shift
  if "$@"; then say "PASS $what"; else say "FAIL $what"; FAILED=1; finish; fi
}
soft_check() {  # the same, but later steps still run and tell more; false when it failed
  local what=$1; shift
  if "$@"; then say "PASS $what"; else say "FAIL $what"; FAILED=1; return 1; fi
}
wait_for() {  # WAIT seconds (default 30), polling every 0.2 s
  local end=$((SECONDS + ${WAIT:-30}))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
strip() { sed 's/\x1b\[[0-9;]*[a-zA-Z]//g; s/[\x01\x02]//g; s/\r/\n/g' "$@"; }  # colours, readline's markers
shot() {  # the Xvfb frame buffer, converted to PNG on the host
  [ -f /tmp/fb/Xvfb_screen0 ] && cp /tmp/fb/Xvfb_screen0 "$ART/shots/$1.xwd" && say "screenshot shots/$1.png"
}
finish() {
  [ -n "${FM_PID:-}" ] && kill -0 "$FM_PID" 2>/dev/null && shot final
  cp -r "${FMHOME:-/nonexistent}/.local/share/Flipmote/diag.log" "$L/diag.log" 2>/dev/null
  cp -r "${FMHOME:-/nonexistent}/.config/Flipmote/Flipmote.conf" "$L/Flipmote.conf" 2>/dev/null
  for p in ${BTMON_PID:-} ${SEG_PID:-}; do kill "$p" 2>/dev/null; done
  sleep 0.5
  [ -f "$L/hci.btsnoop" ] && btmon -T -r "$L/hci.btsnoop" >"$L/hci.txt" 2>&1
  if ((FAILED)); then say "RESULT: FAIL"; exit 1; fi
  say "RESULT: PASS"
  exit 0
}

# --- the Bluetooth stack --------------------------------------------------------------
step "bring up dbus, btvirt (2 LE controllers), bluetoothd"
# Under TCG every module autoload costs about 0.5 s, and btvirt's crypto setup between its
# two controllers triggers several: the first controller's reset then times out and it never
# reaches bluetoothd. Loading everything up front and switching autoload off avoids that.
modprobe -a bluetooth hci_vhci uinput evdev ecdh_generic af_alg algif_hash algif_skcipher \
  ecb cmac ctr drbg jitterentropy_rng sha512_generic sha3_generic
echo >/proc/sys/kernel/modprobe
hostname flipmote-guest
printf 'PRETTY_HOSTNAME="%s"\n' "$PRETTY" >/etc/machine-info
mkdir -p /run/dbus /var/lib/bluetooth
dbus-daemon --system --fork
# The low-latency switch's polkit action, where the package puts it; polkitd decides on it.
LINK_POLICY=/usr/share/polkit-1/actions/io.github.flipmote.flipmote.link-range.policy
# btmgmt quits at end of input before its reply arrives: keep its stdin open meanwhile.
mgmt() { timeout 10 btmgmt "$@" < <(sleep 10) 2>&1; }
powered() { mgmt --index "$1" info | grep -q 'current settings:.*powered'; }
hci_addr() { hciconfig "$1" 2>/dev/null | awk '/BD Address/{print $3}'; }
hci_ok() { local a; a=$(hci_addr "$1"); [ -n "$a" ] && [ "$a" != 00:00:00:00:00:00 ]; }
for try in 1 2; do
  btvirt -L -l2 >"$L/btvirt.log" 2>&1 &
  BTVIRT_PID=$!
  WAIT=20 wait_for hci_ok hci0 && WAIT=10 wait_for hci_ok hci1 && break
  say "controllers not initialised (try $try), restarting btvirt"
  kill "$BTVIRT_PID"; wait "$BTVIRT_PID" 2>/dev/null
done
check "two virtual LE controllers" hci_ok hci1
btmon -w "$L/hci.btsnoop" >/dev/null 2>&1 &
BTMON_PID=$!
# btmon writes what the monitor socket gives it when it gets to run; on a loaded host it has
# been seen seconds behind. Before reading the capture, a management command of our own goes
# in and is waited for: everything before it is then in the file.
# What hcilog and btmon_sync read: the whole capture, or while a link is measured a capture of
# its own. Reading the whole one again and again costs minutes on a loaded host once it is big.
CAP=$L/hci.btsnoop
info_reads() { btmon -r "$CAP" 2>/dev/null | grep -c 'Read Controller Information'; }
btmon_sync() {
  local before; before=$(info_reads)
  mgmt --index 0 info >/dev/null
  synced() { [ "$(info_reads)" -gt "$before" ]; }
  WAIT=60 wait_for synced || say "btmon did not catch up within 60 s"
}
BTD_RUN=0
start_bluetoothd() {
  BTD_RUN=$((BTD_RUN + 1))
  # Under TCG, bluetoothd at normal priority now and then handles a central's ATT socket
  # before the kernel's Device Connected event; it then never reports the link as connected,
  # and a bonded link's encryption fails. Real-time priority keeps the events in order.
  chrt -f 50 /usr/libexec/bluetooth/bluetoothd -n -d >"$L/bluetoothd.$BTD_RUN.log" 2>&1 &
  BTD_PID=$!
  wait_for ctl_count 2
}
ctl_count() { [ "$(bluetoothctl list 2>/dev/null | grep -c '^Controller')" -ge "$1" ]; }
check "bluetoothd lists both controllers" start_bluetoothd
# A desktop keeps its adapter powered; here nobody else does.
mgmt --index 0 power on >/dev/null && mgmt --index 1 power on >/dev/null
say "hci0=$(hci_addr hci0) hci1=$(hci_addr hci1); $(bluetoothd -v 2>/dev/null || /usr/libexec/bluetooth/bluetoothd -v)"

# --- the desktop -----------------------------------------------------------------------
step "desktop: Xvfb, session bus, trayer; private HOME and XDG folders"
FMHOME=/tmp/user
export HOME=$FMHOME XDG_CONFIG_HOME=$FMHOME/.config XDG_DATA_HOME=$FMHOME/.local/share \
  XDG_CACHE_HOME=$FMHOME/.cache XDG_RUNTIME_DIR=/tmp/user-run DISPLAY=:7 LANG=C.UTF-8
mkdir -p "$FMHOME" /tmp/fb && mkdir -m700 -p "$XDG_RUNTIME_DIR"
Xvfb :7 -screen 0 1024x768x24 -fbdir /tmp/fb -nolisten tcp >"$L/xvfb.log" 2>&1 &
check "X server up" wait_for xdotool getdisplaygeometry
eval "$(dbus-daemon --session --fork --print-address=1 | sed 's/^/export DBUS_SESSION_BUS_ADDRESS=/')"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true >"$L/trayer.log" 2>&1 &
check "tray host up" wait_for xdotool search --onlyvisible --class trayer
# Where a package built for /usr/local would put it: the low-latency helper is found beside it.
FM_BIN=/usr/local/bin/flipmote
install -D -m755 "$ART/flipmote" "$FM_BIN"
if [ -f "$ART/flipmote-link-range" ]; then
  LINK_HELPER=/usr/local/libexec/flipmote/flipmote-link-range
  install -D -m755 "$ART/flipmote-link-range" "$LINK_HELPER"
  mkdir -p "$(dirname "$LINK_POLICY")"
  sed "s|policykit.exec.path\">[^<]*<|policykit.exec.path\">$LINK_HELPER<|" "$ART/link-range.policy" >"$LINK_POLICY"
  grep -q "$LINK_HELPER" "$LINK_POLICY" || say "the polkit action does not name $LINK_HELPER"
  /usr/lib/polkit-1/polkitd --no-debug >"$L/polkitd.log" 2>&1 &
fi
if ldd "$FM_BIN" | grep -q 'not found'; then
  ldd "$FM_BIN" | grep 'not found' | tee -a "$ART/steps.log"
  check "the program's libraries are all in the guest" false
fi

# --- the program and its key reader ---------------------------------------------------
virtual_inputs() {  # event nodes of virtual (uinput) devices
  local e
  for e in /sys/class/input/event*; do
    readlink -f "$e" | grep -q '/devices/virtual/input/' && basename "$e"
  done
}
FM_RUN=0
start_program() {  # start_program [PROGRAM OPTIONS...]
  FM_RUN=$((FM_RUN + 1))
  local before
  before=$(virtual_inputs)
  "$FM_BIN" "$@" >"$L/flipmote.$FM_RUN.log" 2>&1 &
  FM_PID=$!
  # The keyboard and the pointer are made at start-up, so they are there before any command.
  new() { comm -13 <(echo "$before" | sort) <(virtual_inputs | sort); }
  named() { local e; for e in $(new); do grep -qx "$1" "/sys/class/input/$e/device/name" && echo "$e"; done | head -n1 | grep .; }
  if ! wait_for named "Flipmote virtual keyboard"; then say "no uinput keyboard appeared after start"; return 1; fi
  KBD=$(named "Flipmote virtual keyboard")
  KBD_NAME=$(cat "/sys/class/input/$KBD/device/name")
  KEYS=$L/keys.$FM_RUN.log
  stdbuf -oL evtest "/dev/input/$KBD" >"$KEYS" 2>&1 &
  KEYS_PID=$!
  wait_for grep -q 'Testing' "$KEYS"
  say "program pid $FM_PID; its uinput keyboard: /dev/input/$KBD \"$KBD_NAME\""
  MOTION=$L/motion.$FM_RUN.log
  if WAIT=5 wait_for named "Flipmote virtual pointer"; then
    PTR=$(named "Flipmote virtual pointer")
    stdbuf -oL evtest "/dev/input/$PTR" >"$MOTION" 2>&1 &
    KEYS_PID="$KEYS_PID $!"
    wait_for grep -q 'Testing' "$MOTION"
    say "its uinput pointer: /dev/input/$PTR \"$(cat "/sys/class/input/$PTR/device/name")\""
  else
    say "no uinput pointer appeared after start"
  fi
}
keys() { grep -o 'type 1 (EV_KEY), code [0-9]* ([A-Z_0-9]*), value [01]' "$KEYS" | sed 's/.*(\(KEY_[A-Z_0-9]*\)), value /\1:/'; }
nkeys() { keys | wc -l; }
has_keys() { [ "$(nkeys)" -ge "$1" ]; }
no_keys() { [ "$(nkeys)" = 0 ]; }
gone() { ! fm_windows | grep -qx "$DLG"; }
return_ignored() {  # the dialog never takes the keyboard: a Return meant for the slides approves nothing
  xdotool key --clearmodifiers Return
  sleep 1
  fm_windows | grep -qx "$DLG" && ! grep -Eq '[0-9A-F]{8}-[0-9A-F]{4}' "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf" 2>/dev/null
}
wait_long() { WAIT=90 wait_for "$@"; }
answer_allow() {  # as a person does: a moment after it appears, a click on 允许 (Allow)
  # The question has no default button and ignores Allow in its first second; Allow sits
  # at a fixed place from its bottom right corner (12 px margin, 100 px buttons, 8 px apart).
  sleep 1.5
  local w h
  eval "$(xdotool getwindowgeometry --shell "$DLG" | grep -E '^(WIDTH|HEIGHT)=')"
  w=$WIDTH h=$HEIGHT
  xdotool mousemove --window "$DLG" $((w - 170)) $((h - 27)) click 1
  wait_for gone
}
fm_windows() { xdotool search --onlyvisible --pid "$FM_PID" 2>/dev/null | sort; }
has_windows() { [ -n "$(fm_windows)" ]; }
# bluetoothd's count of active advertisements, and the kernel's
adv_count() {
  dbus-send --system --print-reply --dest=org.bluez "/org/bluez/hci$P" org.freedesktop.DBus.Properties.Get \
    string:org.bluez.LEAdvertisingManager1 string:ActiveInstances 2>/dev/null | awk '/byte/{print $NF}'
}
kernel_adv_count() { mgmt --index "$P" advinfo | sed -n 's/.*Instances list with \([0-9]*\) item.*/\1/p'; }
adv_is() { [ "$(adv_count)" = "$1" ]; }
diag() { cat "$XDG_DATA_HOME/Flipmote/diag.log" 2>/dev/null; }

step "start the program"
check "program started with a uinput keyboard" start_program
# It registers on the first adapter that has the GATT and advertising managers; the other
# controller becomes the central. The advertisement instance tells which one it took.
which_adapter() { for i in 0 1; do P=$i; adv_is 1 && return 0; done; return 1; }
check "program advertises on one controller" wait_for which_adapter
which_adapter; C=$((1 - P))
A=$(hci_addr "hci$P") B=$(hci_addr "hci$C")
say "program on hci$P ($A), central on hci$C ($B)"
check "one advertising instance on hci$P" adv_is 1
WAIT=10 wait_for has_windows
say "program windows at start: $(for w in $(fm_windows); do printf '%s"%s" ' "$w" "$(xdotool getwindowname "$w")"; done)"
shot started

# --- the central: stock bluetoothctl on a FIFO -----------------------------------------
CTL_RUN=0
central_start() {
  CTL_RUN=$((CTL_RUN + 1))
  CTL_LOG=$L/central.$CTL_RUN-$1.log
  rm -f /tmp/ctl && mkfifo /tmp/ctl
  bluetoothctl ${CTL_AGENT:+--agent "$CTL_AGENT"} </tmp/ctl >"$CTL_LOG" 2>&1 &
  CTL_PID=$!
  exec 3>/tmp/ctl
  ctl "select $B"
  MARK=0
}
central_stop() { ctl quit; exec 3>&-; wait "$CTL_PID" 2>/dev/null; }
ctl() { echo "$*" >&3; echo "[$(el)s] > $*" >>"$L/central-commands.log"; }
mark() { MARK=$(wc -l <"$CTL_LOG"); }
since() { tail -n +$((MARK + 1)) "$CTL_LOG" | strip; }
seen() { since | grep -a -q -E -- "$1"; }

discover() {  # scan until the program's controller is seen, then check what it advertises
  # Forget what this central's bluetoothd cached about the remote (its GATT database and
  # UUIDs), so that what is checked below comes from the air; a bonded central keeps its bond.
  if [ -z "${KEEP_BOND:-}" ]; then ctl "remove $A"; sleep 1; fi
  # btvirt's emulated advertiser hands a scanner one advertising report (and scan response) per
  # scan start, in the same instant scanning is enabled, and never repeats it; the kernel now
  # and then handles that report before it has marked its discovery active, and drops it (seen
  # in btmon: the reports on the central's controller, no Device Found after them). A real
  # advertiser repeats every 100 ms or so, and the next one would be reported. bluetoothd starts
  # each LE discovery cycle anew about every 16 s, and each start is a new chance; so is a new
  # scan, which is what a person does: scans of one cycle and a margin, each retry said.
  local try
  for try in 1 2 3 4 5 6; do
    mark; ctl "scan on"
    WAIT=22 wait_for seen "(NEW|CHG)\] Device $A" && break
    ((try < 6)) || { say "did not discover $A in six scans"; return 1; }
    say "RETRY discover (scan $try): the central's bluetoothd reported no $A in 22 s; a new scan"
    ctl "scan off"; sleep 2
  done
  local end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    mark; ctl "info $A"; sleep 1
    since | grep -q 'Name: Flipmote' && since | grep -qi "UUID:.*$SVC_UUID" && break
  done
  since | grep -E 'Name:|Alias:|UUID:|AddressType|RSSI' | sed 's/^/    info: /' >>"$ART/steps.log"
  ctl "scan off"
  since | grep -q 'Name: Flipmote' && since | grep -qi "UUID:.*$SVC_UUID"
}
connect() {
  mark; ctl "connect $A"
  answered() { seen "Connection successful|not available"; }
  WAIT=45 wait_for answered || return 1
  if seen "not available"; then
    # bluetoothd now and then drops an unconnected device found by a scan as the scan stops;
    # found again, it is connected while the scan still runs.
    say "bluetoothd let $A go when the scan stopped; connecting during a new scan"
    mark; ctl "scan on"
    WAIT=90 wait_for seen "(NEW|CHG)\] Device $A" || return 1
    mark; ctl "connect $A"
    WAIT=45 wait_for seen "Connection successful" || return 1
    ctl "scan off"
  fi
  WAIT=45 wait_for seen "ServicesResolved: yes"
}
# Reads the remote GATT database: exactly one of our services, with both characteristics
# under it. A second registration after a restart would show up here as a second service.
attributes() {
  mark; ctl "menu gatt"; ctl "list-attributes $A"; ctl "back"
  wait_for seen "$INFO_UUID" && wait_for seen "$CMD_UUID" && wait_for seen "$EXTRAS_UUID" || return 1
  sleep 1
  since | awk '/^[ \t]*\/org\/bluez\//{p=$1} /^[ \t]*[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+[ \t]*$/{print p, $1}' >/tmp/attrs
  sed 's/^/    attr: /' /tmp/attrs >>"$ART/steps.log"
  local svcs; svcs=$(grep -c " $SVC_UUID" /tmp/attrs)
  SVC_PATH=$(awk -v u="$SVC_UUID" '$2 == u {print $1}' /tmp/attrs | head -n1)
  CMD_PATH=$(awk -v u="$CMD_UUID" '$2 == u {print $1}' /tmp/attrs | head -n1)
  INFO_PATH=$(awk -v u="$INFO_UUID" '$2 == u {print $1}' /tmp/attrs | head -n1)
  EXTRAS_PATH=$(awk -v u="$EXTRAS_UUID" '$2 == u {print $1}' /tmp/attrs | head -n1)
  local chars; chars=$(grep -c -E "^$SVC_PATH/char[0-9a-f]+ " /tmp/attrs)
  say "services $SVC_UUID: $svcs; characteristics under it: $chars"
  [ "$svcs" = 1 ] && [ "$chars" = 3 ] \
    && [ "${CMD_PATH%/char*}" = "$SVC_PATH" ] && [ "${INFO_PATH%/char*}" = "$SVC_PATH" ] \
    && [ "${EXTRAS_PATH%/char*}" = "$SVC_PATH" ]
}
select_attr() { mark; ctl "menu gatt"; ctl "select-attribute $1"; wait_for seen "${1##*/}\]"; }
read_info() {
  select_attr "$INFO_PATH" || return 1
  mark; ctl "read"
  hexdump_lines() { since | grep -a -E '^  [0-9a-f]{2} '; }
  wait_for hexdump_lines || return 1
  sleep 1
  # bluetoothctl prints the value as a hex dump, 16 bytes a line, the hex in columns 1-49;
  # the reply and the changed cached value may both print it: take the first dump, which
  # ends at its first short line (the expected value is not a multiple of 16 bytes).
  INFO_HEX=$(since | grep -a -v -E '^\[[^]]*\]# *$|^ *$' | awk '/^  [0-9a-f][0-9a-f] /{b=1; h=substr($0, 1, 49); print h; if (split(h, x, " ") < 16) exit; next} b{exit}' \
    | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
  INFO_TEXT=$(printf "$(echo "$INFO_HEX" | sed 's/\([0-9a-f][0-9a-f]\) */\\x\1/g')")
  say "device-info read: [$INFO_HEX] = \"$INFO_TEXT\" ($(echo "$INFO_HEX" | wc -w) bytes)"
  [ "$INFO_TEXT" = "$EXPECT_INFO" ]
}
TW=0
write() {  # write BYTE request|command, noting when it was sent
  TW=$(date +%s.%N)
  ctl "write \"$1\" 0 $2"
  echo "$TW $1 $2" >>"$L/writes.log"
}
disconnect() { mark; ctl back; ctl "disconnect $A"; WAIT=15 wait_for seen "Successful disconnected|Connected: no"; }
first_key_after() {  # seconds from the last write to the first key event after it
  local t; t=$(grep -o 'Event: time [0-9.]*, type 1 (EV_KEY)' "$KEYS" | tail -n "$1" | head -n1 | awk '{print $3}' | tr -d ,)
  awk -v a="$TW" -v b="$t" 'BEGIN{printf "%.1f ms", (b - a) * 1000}'
}
# The same write through the central's own D-Bus object, for when bluetoothctl cannot list
# the remote's attributes (see step e); the central's bluetoothd sends it over the air alike.
dwrite() {  # dwrite BYTE request|command
  TW=$(date +%s.%N)
  gdbus call --system --dest org.bluez --object-path "$CMD_PATH" --method org.bluez.GattCharacteristic1.WriteValue \
    "[byte $1]" "{'type': <'$2'>}" >>"$L/gdbus.log" 2>&1 &
  echo "$TW $1 $2 (D-Bus)" >>"$L/writes.log"
}
write_expect_right() {  # write 0x01 and expect one Right press/release pair (WRITER: write or dwrite)
  local n; n=$(nkeys)
  ${WRITER:-write} 0x01 "$1"
  WAIT=10 wait_for has_keys $((n + 2)) || { say "no key after writing 0x01"; return 1; }
  sleep 0.5
  say "keys: $(keys | tail -n +$((n + 1)) | tr '\n' ' ')(write to key: $(first_key_after 2))"
  [ "$(keys | tail -n +$((n + 1)) | tr '\n' ' ')" = "KEY_RIGHT:1 KEY_RIGHT:0 " ]
}
reconnect_and_write() {  # what a phone does after the link dropped
  central_start "$1"
  check "central sees the advertisement again" discover
  check "central reconnects" connect
  check "one service with its three characteristics" attributes
  check "command characteristic selected" select_attr "$CMD_PATH"
  check "write 0x01 gives Right" write_expect_right request
  disconnect
  central_stop
}
approve_new_central() {  # first contact of a central the program has not seen from this controller
  central_start "$1"
  check "central sees the advertisement again" discover
  check "central reconnects" connect
  check "one service with its three characteristics" attributes
  check "command characteristic selected" select_attr "$CMD_PATH"
  before_windows=$(fm_windows)
  write 0x01 request
  # A trusted remote that wrote within the last minute holds the question back (a talk may be on).
  check "to the program this is a new central: approval dialog" wait_long dialog
  DLG=$(dialog); answer_allow
  check "write 0x01 gives Right" write_expect_right request
  disconnect
  central_stop
}
registrations_once() {  # one advertisement, and the program's log holds no unhandled duplicate
  local ae; ae=$(diag | grep -c AlreadyExists)
  sleep 2   # time for a late second registration to show
  # The kernel's instance list is reported for the record only: after a power cycle it reads
  # 0 while the controller advertises again (seen in btmon), so bluetoothd's count is the
  # one that says how many registrations it holds.
  say "advertisements on hci$P: bluetoothd $(adv_count), kernel $(kernel_adv_count); \"AlreadyExists\" lines in diag.log: $ae"
  adv_is 1 && [ "$ae" = 0 ]
}

# --- (a) first contact: advertisement, GATT database, device-info ---------------------
step "a: discover, connect, list attributes, read device-info"
central_start first
check "advertisement carries the name Flipmote and the service UUID" discover
check "connect" connect
check "one service with the command, device-info and extras characteristics" attributes
check "device-info reads \"$EXPECT_INFO\" (pretty name \"$PRETTY\" without spaces, <= 20 bytes)" read_info

# --- (b) approval, then every command with both write types -------------------------
step "b: unknown central writes 0x01: approval dialog, no key"
check "command characteristic selected" select_attr "$CMD_PATH"
before_windows=$(fm_windows)
write 0x01 request
dialog() { comm -13 <(echo "$before_windows") <(fm_windows) | head -n1 | grep .; }
check "approval dialog appears" wait_for dialog
DLG=$(dialog)
say "dialog window $DLG, title \"$(xdotool getwindowname "$DLG")\", geometry $(xdotool getwindowgeometry "$DLG" | awk '/Geometry/{print $2}')"
sleep 1.5
shot dialog
check "no key pressed for the unapproved central" no_keys
check "a Return as the dialog shows approves nothing, and goes to the focused window instead" return_ignored
check "dialog closed after a click on 允许" answer_allow
trusted() { grep -E -o '[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}' "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf" 2>/dev/null; }
has_trusted() { [ -n "$(trusted)" ]; }
check "central stored as trusted" wait_for has_trusted
ID1=$(trusted | head -n1)
say "Flipmote.conf: $(grep trustedCentrals "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf")"
sleep 1
check "the command that asked is not carried out after approval" no_keys

step "b: write 0x01..0x05, first as write request, then as write command"
expected=""
for type in request command; do
  for b in 1 2 3 4 5; do
    n=$(nkeys)
    write "0x0$b" "$type"
    case $b in
      1|3) want="KEY_RIGHT:1 KEY_RIGHT:0" ;;
      2) want="KEY_LEFT:1 KEY_LEFT:0" ;;
      4) want="KEY_ESC:1 KEY_ESC:0" ;;
      5) want="" ;;
    esac
    if [ -n "$want" ]; then
      expected+="$want "
      WAIT=10 wait_for has_keys $((n + 2)) || { say "0x0$b ($type): no key"; FAILED=1; }
      say "0x0$b ($type): $(keys | tail -n +$((n + 1)) | tr '\n' ' ')(write to key: $(first_key_after 2))"
    else
      sleep 2  # nothing may arrive; the next command's keys would show a stray one anyway
      say "0x0$b ($type): $(keys | tail -n +$((n + 1)) | tr '\n' ' ')(nothing expected)"
    fi
  done
done
sleep 1
got=$(keys | tr '\n' ' ')
say "all keys: $got"
check "keys are exactly Right, Left, Right, Escape twice, as press/release pairs, none for 0x05" \
  test "$got" = "$expected"
# bluetoothctl's "command" type must really be an ATT Write Command on the air: the two write
# types reach the program through the same WriteValue call, so only the radio tells them apart.
att() { btmon -r "$L/hci.btsnoop" 2>/dev/null | grep -c "ATT: $1"; }
btmon_sync
wcmd=$(att 'Write Command'); say "on the air: $(att 'Write Request') ATT Write Requests, $wcmd Write Commands (each seen by both controllers)"
check "the five command-type writes went out as ATT Write Commands" test "$wcmd" = 10
taps=$(diag | grep -c 'tap 发出')
say "diag.log tap lines: $taps; last: $(diag | grep 'tap ' | tail -n1)"
check "8 taps logged, through uinput (uinput=true)" test "$taps" = 8 -a "$(diag | grep 'tap 发出' | grep -c 'uinput=true')" = 8
disconnect
central_stop

# The panel's tools list the activity lines with the program's own injection time
# ("注入 …ms"); they are kept as a screenshot for people to read, not checked here.
step "panel: open it from the tray icon, expand its tools"
tray_icon() {  # the program's small window in the tray; a restarted program has a new one
  for w in $(fm_windows); do
    g=$(xdotool getwindowgeometry "$w" | awk '/Geometry/{print $2}'); [ "${g%x*}" -le 64 ] && echo "$w"; done | head -n1
}
ICON=$(tray_icon)
if [ -n "$ICON" ]; then
  before_windows=$(fm_windows)
  xdotool mousemove --window "$ICON" 5 5 click 1
  WAIT=10 wait_for dialog   # any new window: here the panel
  PANEL=$(dialog)
  say "panel window ${PANEL:-none} $(xdotool getwindowgeometry "$PANEL" 2>/dev/null | awk '/Geometry/{print $2}')"
  # the "排查工具" row, a fixed distance from the panel's top
  [ -n "$PANEL" ] && xdotool mousemove --window "$PANEL" 40 183 click 1
  sleep 2
  shot panel
  xdotool mousemove --window "$ICON" 5 5 click 1
  sleep 1
else
  say "no tray icon window found"
fi
# --- (c) the adapter goes off and on; bluetoothd restarts ---------------------------
step "c1: power hci$P off and on"
mgmt --index "$P" power off >/dev/null
sleep 2
say "advertising instances while off: $(adv_count)"
mgmt --index "$P" power on >/dev/null
WAIT=20 wait_for adv_is 1
check "after power cycle: one advertisement, no unhandled AlreadyExists" registrations_once
reconnect_and_write after-power-cycle

step "c2: restart bluetoothd"
kill "$BTD_PID"; wait "$BTD_PID" 2>/dev/null
sleep 1
check "bluetoothd back with both controllers" start_bluetoothd
for i in 0 1; do
  powered "$i" \
    || { say "hci$i was left unpowered by bluetoothd; powering it on as a desktop would"; mgmt --index "$i" power on >/dev/null; }
done
# bluetoothd announces its adapters in whatever order their set-up finishes, so "the first
# adapter" may now be the other controller.
adv_total() { [ "$(P=0 adv_count)" -ge 1 ] || [ "$(P=1 adv_count)" -ge 1 ]; }
WAIT=30 wait_for adv_total
sleep 3
say "advertisements after the restart: hci0 $(P=0 adv_count), hci1 $(P=1 adv_count)"
OLD_P=$P
check "advertising again on one controller" which_adapter
soft_check "the program stays on the controller it used (hci$OLD_P)" test "$P" = "$OLD_P"
C2_MOVED=0; [ "$P" = "$OLD_P" ] || C2_MOVED=1
check "after bluetoothd restart: one advertisement, no unhandled AlreadyExists" registrations_once
if [ "$P" = "$OLD_P" ]; then
  reconnect_and_write after-bluetoothd-restart
else
  # The program moved: the roles swap, and to the program the central is a new one.
  C=$OLD_P; A=$(hci_addr "hci$P"); B=$(hci_addr "hci$C")
  say "program now on hci$P ($A), central on hci$C ($B)"
  approve_new_central after-bluetoothd-restart
fi

# --- (d) the program restarts: trust survives --------------------------------------
step "d: restart the program"
kill "$FM_PID"; wait "$FM_PID" 2>/dev/null; kill $KEYS_PID 2>/dev/null
check "its advertisement goes with it" wait_for adv_is 0
check "program restarted with a uinput keyboard" start_program
WAIT=30 check "advertising again" wait_for adv_total
OLD_P=$P
check "on one controller" which_adapter
WAIT=10 wait_for has_windows
before_windows=$(fm_windows)
no_dialog() { [ -z "$(comm -13 <(echo "$before_windows") <(fm_windows))" ]; }
if [ "$P" = "$OLD_P" ] || [ "$C2_MOVED" = 1 ]; then
  # either the same pair as before, or the swapped pair approved after bluetoothd's restart
  [ "$P" = "$OLD_P" ] || { C=$OLD_P; A=$(hci_addr "hci$P"); B=$(hci_addr "hci$C"); say "program now on hci$P ($A), central on hci$C ($B)"; }
  reconnect_and_write trusted-after-restart
  check "no approval dialog for the stored central" no_dialog
else
  soft_check "the program stays on the controller it used (hci$OLD_P)" false
  C=$OLD_P; A=$(hci_addr "hci$P"); B=$(hci_addr "hci$C")
  say "program now on hci$P ($A), central on hci$C ($B): to it a central not seen before"
  approve_new_central moved-after-restart
fi

# --- (x) letters under other X layouts; (w) the program in a Wayland session ------------
. "$ART/x11layouts.sh"
. "$ART/wayland.sh"

# --- (f) the link: the interval the central picks, and a short range on our side --------
# Reported, not timed: the emulated controllers pass packets on at once, so the interval shows
# in btmon's connection events, not in the write -> key times (compared here all the same).
step "f: connection interval with the default range, then with 7.5-15 ms on the program's controller"
mountpoint -q /sys/kernel/debug || mount -t debugfs debugfs /sys/kernel/debug
DBG=/sys/kernel/debug/bluetooth
range() { echo "$(cat "$DBG/hci$1/conn_min_interval")/$(cat "$DBG/hci$1/conn_max_interval")"; }
hcilog() { btmon -t -r "$CAP" 2>/dev/null; }
seg_start() {  # a capture of this link's own, live before the link is made
  SEG_FILE=$L/link-$1.btsnoop
  btmon -w "$SEG_FILE" >/dev/null 2>&1 &
  SEG_PID=$!
  CAP=$SEG_FILE
  wait_for test -s "$SEG_FILE" && btmon_sync
}
seg_stop() { kill "$SEG_PID" 2>/dev/null; wait "$SEG_PID" 2>/dev/null; SEG_PID=; CAP=$L/hci.btsnoop; }
hmark() { HMARK=$(hcilog | wc -l); }
hsince() { hcilog | tail -n +$((HMARK + 1)); }
link_lines() {  # hciN's connection set-up, parameter requests and updates since hmark (or FROM, a second of the day), one line each
  { if [ -n "${FROM:-}" ]; then hcilog; else hsince; fi; } | awk -v hci="[hci$1]" -v from="${FROM:-0}" '
    /^[<>@=] / { split($NF, h, ":"); own = index($0, hci) > 0 && h[1] * 3600 + h[2] * 60 + h[3] >= from; ev = ""; next }
    !own { next }
    /LE (Enhanced )?Connection Complete|LE Connection Update Complete|Connection Parameter Update (Request|Response)/ {
      ev = $0; sub(/^ +/, "", ev); sub(/ \(0x[0-9a-f]+\).*/, "", ev); next }
    ev != "" && /(Connection interval|Min interval|Max interval|Result):/ {
      l = $0; sub(/^ +/, "", l); printf "%s | %s\n", ev, l }'
}
sod() { awk '{ split($1, a, "[.,]"); printf "%d.%s\n", a[1] % 86400, a[2] }'; }  # epoch -> second of the day (UTC, as btmon -t)
stats() {  # milliseconds on stdin -> "median X p90 Y max Z (n)"
  sort -n | awk '{ v[NR] = $1 } END { if (!NR) { print "no samples"; exit }
    p = int(NR * 0.9 + 0.5); if (p < 1) p = 1
    printf "median %.1f ms  p90 %.1f ms  max %.1f ms  (n=%d)", v[int((NR + 1) / 2)], v[p], v[NR], NR }'
}
PRESSES=20
presses() {  # presses LABEL: PRESSES write commands of 0x01, one at a time, each waiting for its key
  local i k0 kmark out=$L/presses-$1
  kmark=$(grep -c 'type 1 (EV_KEY).*value 1' "$KEYS")
  hmark; : >"$out.write"
  for ((i = 0; i < PRESSES; i++)); do
    k0=$(nkeys)
    write 0x01 command
    echo "$TW" >>"$out.write"
    WAIT=10 wait_for has_keys $((k0 + 2)) || { say "press $i: no key"; return 1; }
  done
  sleep 1
  btmon_sync
  grep -o 'Event: time [0-9.]*, type 1 (EV_KEY), code [0-9]* ([A-Z_0-9]*), value 1' "$KEYS" \
    | tail -n +$((kmark + 1)) | awk '{ print $3 }' | sod >"$out.key"
  sod <"$out.write" >"$out.write.sod"
  # when the central's controller was handed each ATT Write Command
  tx_times() { awk -v hci="[hci$C]" -v from="$(head -n1 "$out.write.sod")" '
    /^[<>@=] / { t = $NF; own = index($0, hci) > 0 && /ACL Data TX/; next }
    own && /ATT: Write Command/ { split(t, h, ":"); s = h[1] * 3600 + h[2] * 60 + h[3]; if (s >= from - 1) printf "%.6f\n", s }'; }
  hsince | tx_times >"$out.tx"
  if [ "$(wc -l <"$out.tx")" -lt "$PRESSES" ]; then
    # btmon 5.66 has been seen to stop (segfault) partway through decoding a link's own capture,
    # in its LE credit-based (EATT) packets; the run's whole capture then still has them.
    say "$1: the link's own capture decoded $(wc -l <"$out.tx") of $PRESSES writes; reading the whole capture"
    local seg=$CAP; CAP=$L/hci.btsnoop; btmon_sync
    hcilog | tx_times | head -n "$PRESSES" >"$out.tx"
    CAP=$seg
  fi
  # a missing time stays a column of its own, so that the others keep their places
  paste "$out.write.sod" "$out.tx" "$out.key" | awk -F'\t' -v OFS='\t' '{ for (i = 1; i <= 3; i++) if ($i == "") $i = "-"; print $1, $2, $3 }' >"$out.tsv"
  rm -f "$out.write" "$out.write.sod" "$out.tx" "$out.key"
  say "$1: write -> key (bluetoothctl's command to the key event): $(awk '$1 != "-" && $3 != "-" { print ($3 - $1) * 1000 }' "$out.tsv" | stats)"
  say "$1: air -> key (the central controller's ATT Write Command to the key event): $(awk '$2 != "-" && $3 != "-" { print ($3 - $2) * 1000 }' "$out.tsv" | stats)"
}
link_run() {  # link_run LABEL: connect, record the link's parameters, presses, disconnect
  central_start "$1"
  check "central discovers the program" discover
  seg_start "$1"
  hmark
  local from; from=$(date +%s.%N | sod)
  check "central connects" connect
  check "one service with its three characteristics" attributes
  sleep 2   # a parameter update takes a few connection events
  say "LINK $1: hci$P range $(range "$P") (x 1.25 ms), central hci$C range $(range "$C"); btmon on hci$P:"
  btmon_sync
  link_lines "$P" >"$L/link-$1.log"
  if ! grep -q 'Connection interval' "$L/link-$1.log"; then
    # btmon stopped partway through the link's own capture (as in presses); the whole one has it
    say "LINK $1: the link's own capture decoded no connection; reading the whole capture"
    CAP=$L/hci.btsnoop; btmon_sync
    FROM=$from link_lines "$P" >"$L/link-$1.log"
    CAP=$SEG_FILE
  fi
  sed 's/^/    link: /' "$L/link-$1.log" | tee -a "$ART/steps.log"
  LINK_MS=$(grep 'Connection interval' "$L/link-$1.log" | tail -n1 | sed 's/.*interval: \([0-9.]*\) msec.*/\1/')
  say "LINK $1: the connection runs at ${LINK_MS:-?} ms"
  check "command characteristic selected" select_attr "$CMD_PATH"
  presses "$1"
  disconnect
  central_stop
  seg_stop
}
link_run interval-default
DEFAULT_MS=$LINK_MS
# What the README tells users to do for a shorter interval, per controller: lower min first.
echo 6 >"$DBG/hci$P/conn_min_interval" && echo 12 >"$DBG/hci$P/conn_max_interval"
link_run interval-6-12
SHORT_MS=$LINK_MS
echo 40 >"$DBG/hci$P/conn_max_interval" && echo 24 >"$DBG/hci$P/conn_min_interval"
say "RECORD: connection interval with the default range: ${DEFAULT_MS:-?} ms; with hci$P at 6/12: ${SHORT_MS:-?} ms"
in_range() { awk -v v="$1" 'BEGIN { exit !(v >= 7.5 && v <= 15) }'; }
soft_check "with 6/12 on the program's controller the link runs at 7.5-15 ms" in_range "${SHORT_MS:-0}"

# --- (h) the low-latency switch, turned on and off in the panel as a person does ----------
# The program sets its controller's range through the helper (pkexec, polkit); the kernel then
# asks the central for it on the next connection. A central that came fast is not slowed.
step "h: the low-latency switch in the panel"
open_tools() {  # a fresh panel, its tools expanded (they start collapsed after a restart)
  ICON=$(tray_icon)
  [ -n "$ICON" ] || return 1
  before_windows=$(fm_windows)
  xdotool mousemove --window "$ICON" 5 5 click 1
  WAIT=10 wait_for dialog || return 1
  PANEL=$(dialog)
  [ "${TOOLS_OPEN:-0}" = 1 ] || xdotool mousemove --window "$PANEL" 40 183 click 1
  TOOLS_OPEN=1
  sleep 1.5
}
close_panel() { xdotool mousemove --window "$ICON" 5 5 click 1; sleep 1; }
# The switch is the second check box of the tools, below "Start at login": found in the frame
# buffer as a person finds it by looking, with the pointer moved out of the way first.
click_switch() {
  local X Y WIDTH HEIGHT box
  xdotool mousemove 10 700; sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$PANEL" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  box=$(python3 "$ART/findbox.py" /tmp/fb/Xvfb_screen0 "$X" "$Y" "$WIDTH" "$HEIGHT" 2)
  [ -n "$box" ] || { say "no second check box in the panel's tools"; return 1; }
  say "the switch's box at $box in the panel"
  xdotool mousemove --window "$PANEL" $box click 1
}
range_is() { [ "$(range "$1")" = "$2" ]; }
if [ -z "${LINK_HELPER:-}" ]; then
  soft_check "the helper and its polkit action were handed to the guest" false
else
  say "hci$P range before: $(range "$P"); helper $LINK_HELPER"
  check "the panel opens with its tools" open_tools
  check "the switch is there and clicked" click_switch
  WAIT=30 wait_for range_is "$P" 6/12
  shot link-on
  soft_check "switch on in the panel: hci$P's range is 6/12 (7.5-15 ms), set without restarting bluetoothd" range_is "$P" 6/12
  diag | grep -a '^.*link hci' | sed 's/^/    diag: /' >>"$ART/steps.log"
  close_panel
  link_run switch-on
  ON_MS=$LINK_MS
  soft_check "with the switch on the next link runs at 7.5-15 ms" in_range "${ON_MS:-0}"

  # A central that asks for 15 ms itself (Android's high priority is 11.25-15 ms).
  echo 12 >"$DBG/hci$C/conn_min_interval" && echo 12 >"$DBG/hci$C/conn_max_interval"
  PRESSES=5 link_run central-15-switch-on
  FAST_ON_MS=$LINK_MS
  at_most_15() { awk -v v="$1" 'BEGIN { exit !(v > 0 && v <= 15) }'; }
  soft_check "a central that came at 15 ms keeps <= 15 ms with the switch on" at_most_15 "${FAST_ON_MS:-0}"

  check "the panel opens again" open_tools
  check "the switch is clicked again" click_switch
  WAIT=30 wait_for range_is "$P" 24/40
  shot link-off
  soft_check "switch off in the panel: hci$P's range is back to 24/40 (30-50 ms)" range_is "$P" 24/40
  diag | grep -a 'link hci' | tail -n 2 | sed 's/^/    diag: /' >>"$ART/steps.log"
  close_panel
  PRESSES=5 link_run central-15-switch-off
  FAST_OFF_MS=$LINK_MS
  echo 40 >"$DBG/hci$C/conn_max_interval" && echo 24 >"$DBG/hci$C/conn_min_interval"
  say "RECORD: switch on: ${ON_MS:-?} ms; central at 15 ms with the switch on: ${FAST_ON_MS:-?} ms, with it off: ${FAST_OFF_MS:-?} ms (the computer's default range pushes it)"

  # The helper puts back the range it found, kept where only root writes, never one a caller
  # names: run as pkexec would run it, over a range an administrator set by hand.
  KEPT=/run/flipmote-link-range/hci$P
  echo 16 >"$DBG/hci$P/conn_min_interval" && echo 32 >"$DBG/hci$P/conn_max_interval"
  "$LINK_HELPER" "hci$P" fast >>"$L/helper.log" 2>&1
  soft_check "the helper keeps the range it found (16/32) in a root-owned file" \
    test "$(range "$P") $(cat "$KEPT" 2>/dev/null) $(stat -c '%U %a' "$(dirname "$KEPT")")" = "6/12 16 32 root 700"
  "$LINK_HELPER" "hci$P" restore 3200 3200 >>"$L/helper.log" 2>&1
  soft_check "the helper refuses a range named by its caller (exit 2), the range stays 6/12" \
    test "$? $(range "$P")" = "2 6/12"
  "$LINK_HELPER" "hci$P" restore >>"$L/helper.log" 2>&1
  soft_check "restore puts back 16/32 and forgets it" test "$(range "$P")" = 16/32 -a ! -e "$KEPT"
  "$LINK_HELPER" "hci$P" restore >>"$L/helper.log" 2>&1
  soft_check "restore again leaves a range that is not its own alone" range_is "$P" 16/32
  sed 's/^/    helper: /' "$L/helper.log" >>"$ART/steps.log"
  echo 40 >"$DBG/hci$P/conn_max_interval" && echo 24 >"$DBG/hci$P/conn_min_interval"
fi

# --- (e) a central with LE privacy, as a phone --------------------------------------
# Approval bonds it (the central answers its own pairing prompt); from then on the kernel
# resolves each new private address to its identity, which is this controller's public
# address B: the same central that was trusted under B above.
step "e: central uses LE privacy (resolvable private address)"
bond_lines() { diag | grep -c '绑定  开始与设备'; }
check "no pairing was started for the public-address central" test "$(bond_lines)" = 0
# A phone that hides behind private addresses is never seen by its identity before it bonds.
# Here the identity is B, which the program's adapter still holds from the public contacts
# above; bluetoothd 5.66 then merges the two objects when the identity arrives and never
# answers the Pair call (seen). So that object goes first, as bluetoothd itself drops an
# unbonded one some time after it disconnects; the trusted entry of B stays.
dbus-send --system --print-reply --dest=org.bluez "/org/bluez/hci$P" org.bluez.Adapter1.RemoveDevice \
  "objpath:/org/bluez/hci$P/dev_${B//:/_}" >/dev/null 2>&1 \
  && say "removed the program's adapter's object for $B (not bonded, not connected)"
mgmt --index "$C" power off >/dev/null
mgmt --index "$C" privacy on >/dev/null
mgmt --index "$C" power on >/dev/null
peer_addrs() {  # the addresses the central connected from, as the program's controller saw them
  btmon -r "$CAP" 2>/dev/null | awk -v hci="[hci$P]" '
    /^[<>@=] / { own = index($0, hci) > 0; cc = 0; next }
    own && /LE (Enhanced )?Connection Complete/ { cc = 1; next }
    cc && /Peer address:/ { print $3; cc = 0 }'
}
remote_addrs() {  # addresses of the central as the program's adapter knows it
  dbus-send --system --print-reply --dest=org.bluez / org.freedesktop.DBus.ObjectManager.GetManagedObjects 2>/dev/null \
    | grep -o "/org/bluez/hci$P/dev_[0-9A-F_]*\"" | sort -u | sed 's/.*dev_//; s/"//; s/_/:/g'
}
dev_prop() {  # dev_prop ADDRESS-IN-PATH PROPERTY: the program's adapter's view of a remote
  dbus-send --system --print-reply --dest=org.bluez "/org/bluez/hci$P/dev_${1//:/_}" org.freedesktop.DBus.Properties.Get \
    string:org.bluez.Device1 "string:$2" 2>/dev/null | awk 'NR == 2 {print $NF}' | tr -d '"'
}
count_id1() { trusted | grep -c "$ID1"; }
rpa_contact() {  # one contact from a fresh private address; RPA_DIALOG tells whether it was asked
  CTL_AGENT=NoInputNoOutput central_start "$1"
  # The central's own agent answers its user's pairing prompt. It must be NoInputNoOutput
  # from bluetoothctl's start (commands sent before it reaches bluetoothd are lost, and it then
  # registers a KeyboardDisplay one): bluetoothd gives the default agent's capability to every
  # adapter, the program's too, and with KeyboardDisplay the kernel's security request on
  # reconnecting asks for MITM protection, which a Just Works bond lacks; the central then
  # pairs anew while it encrypts, and both fail (seen). A desktop agent does the same: README.
  check "central (privacy) discovers the program" discover
  check "central (privacy) connects" connect
  if [ -n "${KEEP_BOND:-}" ]; then
    # A bonded remote's attributes come from the central's cache and are on the bus before
    # bluetoothctl starts; bluetoothctl then files them under the controller it saw first and
    # neither lists nor selects them on this one. So the central writes through its D-Bus object.
    WRITER=dwrite
    cmd_char() { gdbus call --system --dest org.bluez --object-path "$CMD_PATH" --method org.freedesktop.DBus.Properties.Get \
      org.bluez.GattCharacteristic1 UUID 2>/dev/null | grep -q "$CMD_UUID"; }
    check "the cached command characteristic is on the central's bus ($CMD_PATH)" cmd_char
  else
    WRITER=write
    check "one service with its three characteristics" attributes
    check "command characteristic selected" select_attr "$CMD_PATH"
  fi
  RPA_ADDR=$(comm -13 <(echo "$known_addrs") <(remote_addrs) | head -n1)
  say "the program's adapter sees the central as ${RPA_ADDR:-an object it already had} (identity address $B)"
  known_addrs=$(remote_addrs)
  before_windows=$(fm_windows)
  local n; n=$(nkeys)
  mark; $WRITER 0x01 request
  # Either the question or the keys: a trusted remote that wrote within the last minute holds
  # a question back for up to a minute (a talk may be on), while keys come at once.
  dialog_or_keys() { dialog >/dev/null || has_keys $((n + 2)); }
  WAIT=75 wait_for dialog_or_keys
  if dialog >/dev/null; then
    RPA_DIALOG=1
    DLG=$(dialog)
    sleep 1.5; shot "$1-dialog"
    say "approval dialog; keys meanwhile: $(keys | tail -n +$((n + 1)) | tr '\n' ' ')"
    answer_allow
    prompt_seen() { seen 'Accept pairing|Confirm passkey|Authorize'; }
    WAIT=20 check "the central's user is asked to pair" wait_for prompt_seen
    say "the central's pairing prompt: \"$(since | grep -a -E 'Accept pairing|Confirm passkey|Authorize' | head -n1)\"; answered ${PAIR_ANSWER:-yes}"
    ctl "${PAIR_ANSWER:-yes}"
    if [ "${PAIR_ANSWER:-yes}" = no ]; then
      declined() { diag | grep -q '绑定  设备 .* 未配对'; }
      check "the program says why it did not bond" wait_for declined
      diag | grep '绑定' | tail -n 2 | sed 's/^/    diag: /' >>"$ART/steps.log"
      dropped() { seen 'Connected: no'; }
      WAIT=15 soft_check "the link drops, as bluetoothd drops it after a failed pairing" wait_for dropped
      disconnect; central_stop
      return
    fi
    paired() { diag | grep -q '绑定  设备 .* 已配对'; }
    check "the program bonded with the central" wait_for paired
    diag | grep '绑定' | sed 's/^/    diag: /' >>"$ART/steps.log"
    say "the program's object for it: Address $(dev_prop "$RPA_ADDR" Address) ($(dev_prop "$RPA_ADDR" AddressType)), Paired $(dev_prop "$RPA_ADDR" Paired), Bonded $(dev_prop "$RPA_ADDR" Bonded)"
    # Its identity is B, already trusted as ID1: the entry of this address moves onto it.
    one_entry() { [ "$(count_id1)" = 1 ] && [ "$(trusted | wc -l)" = "$ids_before" ]; }
    check "the trusted list holds one entry for it, under its identity (ID1)" wait_for one_entry
    check "write 0x01 gives Right" write_expect_right request
  else
    RPA_DIALOG=0
    if ! has_keys $((n + 2)) && seen 'Connected: no'; then
      # The link dropped under the write (seen on a loaded host right after a bonded reconnect):
      # a phone's app connects again and sends the command again.
      say "RETRY reconnect: the link dropped before the write gave a key; connecting and writing again"
      check "central (privacy) connects again" connect
      n=$(nkeys); mark; $WRITER 0x01 request
      WAIT=30 wait_for dialog_or_keys
      if dialog >/dev/null; then say "a dialog after reconnecting"; check "no dialog after reconnecting" false; fi
    fi
    check "no dialog: keys for the write" wait_for has_keys $((n + 2))
    sleep 0.5
    say "keys for 0x01: $(keys | tail -n +$((n + 1)) | tr '\n' ' ')(write to key: $(first_key_after 2))"
    check "they are one Right press and release" test "$(keys | tail -n +$((n + 1)) | tr '\n' ' ')" = "KEY_RIGHT:1 KEY_RIGHT:0 "
  fi
  say "RECORD: trusted identifiers now: $(trusted | tr '\n' ' ')"
  disconnect
  central_stop
}
known_addrs=$(remote_addrs)
ids_before=$(trusted | wc -l)
seg_start privacy   # both contacts' connections, read from a capture of their own
rpa_contact privacy-first
check "a new central behind a private address is asked once" test "$RPA_DIALOG" = 1
BOND_OBJ=$RPA_ADDR
btmon_sync
FIRST_PEER=$(peer_addrs | tail -n1)
# The central's next contact, as a phone's after a while: a new private address. The kernel
# makes a fresh one when the controller powers on.
mgmt --index "$C" power off >/dev/null
mgmt --index "$C" power on >/dev/null
KEEP_BOND=1 rpa_contact privacy-again
btmon_sync
SECOND_PEER=$(peer_addrs | tail -n1)
seg_stop
say "LE privacy: the central connected from $FIRST_PEER, then from $SECOND_PEER (identity $B)"
check "the second contact came from another private address" test -n "$SECOND_PEER" -a "$SECOND_PEER" != "$FIRST_PEER" -a "$SECOND_PEER" != "$B"
check "the bonded central is recognised there: no dialog" test "$RPA_DIALOG" = 0
check "the trusted list still holds exactly one entry for it" test "$(count_id1)" = 1 -a "$(trusted | wc -l)" = "$ids_before"
check "the first, public-address central is still trusted" grep -q "$ID1" "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf"

step "e: forget it in the panel: the bond goes as well"
# bluetoothd keeps a bond's keys in a folder named after the identity address.
BOND_DIR=/var/lib/bluetooth/$A/$B
check "bluetoothd holds the bond ($BOND_DIR)" test -d "$BOND_DIR"
check "the panel can be opened from the tray icon" test -n "${ICON:-}"
before_windows=$(fm_windows)
xdotool mousemove --window "$ICON" 5 5 click 1
WAIT=10 wait_for dialog
PANEL=$(dialog)
# "已允许的设备" opens the list; its first row is ID1, the first central approved. Both sit
# above every part of the panel whose height changes, so fixed offsets find them.
xdotool mousemove --window "$PANEL" 40 62 click 1
sleep 1.5; shot forget-list
xdotool mousemove --window "$PANEL" 266 83 click 1
forgotten() { ! grep -q "$ID1" "$XDG_CONFIG_HOME/Flipmote/Flipmote.conf"; }
check "the trusted list no longer holds it" wait_for forgotten
unbonded() { [ ! -d "$BOND_DIR" ] && [ -z "$(dev_prop "$BOND_OBJ" Address)" ]; }
check "bluetoothd no longer holds the bond: its object and keys are gone" wait_for unbonded
diag | grep '绑定' | tail -n 3 | sed 's/^/    diag: /' >>"$ART/steps.log"
sleep 1; shot forget-done
xdotool mousemove --window "$ICON" 5 5 click 1

# The central forgets the computer too, as the README tells users (its discovery here drops
# its side of the bond): a stranger again, this time declining to pair.
step "e: a stranger again, who declines the pairing, stays approved for its address"
ids_before=$(trusted | wc -l)
PAIR_ANSWER=no rpa_contact privacy-declines
check "it was asked" test "$RPA_DIALOG" = 1
check "it is trusted under its private address: one new entry" test "$(trusted | wc -l)" = $((ids_before + 1))
before_windows=$(fm_windows)
reconnect_and_write declined-again
check "no dialog when it comes back from that address" no_dialog

# --- (i) a central with an encrypted service of its own ----------------------------
. "$ART/systempairing.sh"

# --- (g) the web remote in a browser as the central --------------------------------
. "$ART/webremote.sh"

finish
