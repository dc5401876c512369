# Sourced by scenario.sh after step e, with its helpers and state (the central still uses LE
# privacy). A phone keeps some of its own services behind encryption (an iPhone its battery
# level); on connection the computer's bluetoothd reads the central's side (its main.conf's
# ReverseServiceDiscovery, on by default), its battery plugin reads the level, is refused, and
# asks both sides to pair. Here one bluetoothd serves both controllers and bluetoothctl's agent
# is its only one, so the central's bluetoothctl hears the computer's question as well as its own.
# The central here is not approved: pairing would make it one of the computer's own devices, so
# the program gives no advice about it and only logs, once, that the computer asked.

step "i: a central with an encrypted battery service of its own, as a phone"
register_battery() {  # the central's own GATT server: Battery Service, its level readable only encrypted
  mark
  ctl "menu gatt"
  ctl "register-service 0x180F"; sleep 1; ctl "yes"; sleep 1
  ctl "register-characteristic 0x2A19 encrypt-read,notify"; sleep 1; ctl "0x50"; sleep 1
  ctl "register-application"
  WAIT=15 wait_for seen "Application registered"
  local ok=$?
  ctl back
  return $ok
}
sp_asked() { diag | grep -a -c '系统配对  设备 .*  本机蓝牙要求这台未确认的设备配对（0x180F）'; }
sp_unanswered() { diag | grep -a -c '系统配对  设备 .*  连接已断开，配对未完成'; }
sp_paired() { diag | grep -a -c '系统配对  设备 .*  已配对'; }
pairing_prompt() { seen 'Accept pairing|Confirm passkey'; }

# Unanswered, the link drops: at the latest when SMP gives up after 30 s; here at once, as the
# one agent cannot take both questions (below).
mgmt --index "$C" power off >/dev/null; mgmt --index "$C" power on >/dev/null   # a fresh private address
asked0=$(sp_asked) unanswered0=$(sp_unanswered)
CTL_AGENT=NoInputNoOutput central_start battery-unanswered
check "the central offers a Battery Service whose level needs encryption" register_battery
check "central (battery) discovers the program" discover
mark; ctl "connect $A"
check "central (battery) connects" wait_for seen "Connection successful"
more_asked() { [ "$(sp_asked)" -gt "$asked0" ]; }
WAIT=45 check "the program logs that the computer's Bluetooth asks this unapproved central to pair" wait_for more_asked
WAIT=30 wait_for pairing_prompt && say "pairing prompt on the central's agent: \"$(since | grep -a -E -o 'Accept pairing|Confirm passkey [0-9]*' | head -n1)\"; left unanswered"
dropped() { seen 'Connected: no'; }
WAIT=75 check "unanswered, the link drops" wait_for dropped
sleep 5   # time for any line the program would write about the link's end
same_unanswered() { [ "$(sp_unanswered)" -eq "$unanswered0" ] && [ "$(sp_asked)" -eq $((asked0 + 1)) ]; }
check "for an unapproved central: one line, no advice about the unanswered pairing" same_unanswered
diag | grep -a '系统配对' | tail -n 2 | sed 's/^/    diag: /' >>"$ART/steps.log"
if [ -n "${ICON:-}" ]; then
  before_windows=$(fm_windows)
  xdotool mousemove --window "$ICON" 5 5 click 1
  WAIT=10 wait_for dialog && { sleep 1.5; shot system-pairing-stranger; }
  xdotool mousemove --window "$ICON" 5 5 click 1; sleep 1
fi
central_stop

# Answering cannot be shown on this rig: the one agent gets the computer's question and the
# central's own at once, and bluetoothd cancels the central's (seen: "Request canceled" within a
# second, the link dropped, whatever is answered). With a phone and a desktop each side has its
# own agent; paired, such a phone is then approved in the program as any other.
