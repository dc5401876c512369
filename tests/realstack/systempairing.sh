# Sourced by scenario.sh after step e, with its helpers and state (the central still uses LE
# privacy). A phone keeps some of its own services behind encryption (an iPhone its battery
# level); on connection the computer's bluetoothd reads the central's side (its main.conf's
# ReverseServiceDiscovery, on by default), its battery plugin reads the level, is refused, and
# asks both sides to pair. Here one bluetoothd serves both controllers and bluetoothctl's agent
# is its only one, so the central's bluetoothctl hears the computer's question as well as its own.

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
sp_asked() { diag | grep -a -c '系统配对  设备 .*  本机蓝牙读取它的加密服务 0x180F'; }
sp_unanswered() { diag | grep -a -c '系统配对  设备 .*  连接已断开，配对未完成'; }
sp_paired() { diag | grep -a -c '系统配对  设备 .*  已配对'; }
pairing_prompt() { seen 'Accept pairing|Confirm passkey'; }

# Unanswered: bluetoothd gives up after SMP's 30 s and drops the link.
mgmt --index "$C" power off >/dev/null; mgmt --index "$C" power on >/dev/null   # a fresh private address
asked0=$(sp_asked) unanswered0=$(sp_unanswered)
CTL_AGENT=NoInputNoOutput central_start battery-unanswered
check "the central offers a Battery Service whose level needs encryption" register_battery
check "central (battery) discovers the program" discover
mark; ctl "connect $A"
check "central (battery) connects" wait_for seen "Connection successful"
more_asked() { [ "$(sp_asked)" -gt "$asked0" ]; }
WAIT=45 check "the program says the computer's Bluetooth asks this central to pair" wait_for more_asked
WAIT=30 wait_for pairing_prompt && say "pairing prompt on the central's agent: \"$(since | grep -a -E -o 'Accept pairing|Confirm passkey [0-9]*' | head -n1)\"; left unanswered"
dropped() { seen 'Connected: no'; }
WAIT=75 check "unanswered, the link drops" wait_for dropped
more_unanswered() { [ "$(sp_unanswered)" -gt "$unanswered0" ]; }
WAIT=20 check "the program says the link ended with the pairing not done, and names the setting" wait_for more_unanswered
diag | grep -a '系统配对' | tail -n 2 | sed 's/^/    diag: /' >>"$ART/steps.log"
if [ -n "${ICON:-}" ]; then
  before_windows=$(fm_windows)
  xdotool mousemove --window "$ICON" 5 5 click 1
  WAIT=10 wait_for dialog && { sleep 1.5; shot system-pairing-note; }
  xdotool mousemove --window "$ICON" 5 5 click 1; sleep 1
fi
central_stop

# Answered on both sides, as a presenter who accepts the prompts: paired by bluetoothd, then
# approved in the program as any new phone, and not paired a second time by the program.
mgmt --index "$C" power off >/dev/null; mgmt --index "$C" power on >/dev/null
paired0=$(sp_paired) bonds0=$(bond_lines)
CTL_AGENT=NoInputNoOutput central_start battery-answered
check "the central offers its Battery Service again" register_battery
check "central (battery) discovers the program again" discover
mark; ctl "connect $A"
check "central (battery) connects again" wait_for seen "Connection successful"
answers=0
more_paired() { [ "$(sp_paired)" -gt "$paired0" ]; }
end=$((SECONDS + 60))
while ((SECONDS < end)) && ! more_paired; do
  if pairing_prompt; then
    answers=$((answers + 1)); mark; ctl yes
    say "answered yes to the pairing prompt ($answers)"
  fi
  sleep 0.5
done
check "both sides agreed: the program says the central is paired now" more_paired
diag | grep -a '系统配对' | tail -n 1 | sed 's/^/    diag: /' >>"$ART/steps.log"
check "one service with its three characteristics" attributes
check "command characteristic selected" select_attr "$CMD_PATH"
before_windows=$(fm_windows)
write 0x01 request
check "a phone paired by the system is still asked: approval dialog" wait_long dialog
DLG=$(dialog); answer_allow
check "write 0x01 gives Right" write_expect_right request
check "the program started no pairing of its own for it" test "$(bond_lines)" = "$bonds0"
disconnect
central_stop
