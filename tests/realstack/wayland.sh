# Sourced by scenario.sh after step d, with its helpers and state: the central on hci$C is
# approved, the program runs under Xvfb. Here the program becomes a client of a real compositor,
# sway, which reads its uinput keyboard through libinput as a desktop does; wev, a Wayland client
# that prints every key it gets, has the focus and stands for the slides. Letters must follow
# sway's layout, also after it is switched while everything runs. Afterwards the program runs
# under Xvfb again, as the later steps expect.

step "w: the program as a client of sway, keys read back in wev"
# sway refuses to run as root: it runs as a user of its own, with its own runtime folder.
WL_USER=flipmote-wl WL_HOME=/tmp/flipmote-wl WL_RUN=/tmp/flipmote-wl-run
id -u "$WL_USER" >/dev/null 2>&1 || useradd --no-create-home --home-dir "$WL_HOME" --shell /bin/sh "$WL_USER"
mkdir -p "$WL_HOME" "$WL_RUN" && chmod 700 "$WL_RUN" && chown "$WL_USER:" "$WL_HOME" "$WL_RUN"
WL_DISPLAY='' SWAYSOCK='' SEATD_PID='' SWAY_PID='' WEV_PID='' WEV=$L/wev.log
as_wl() {  # a command as sway's user, in its session
  setpriv --reuid="$WL_USER" --regid="$WL_USER" --clear-groups env -i PATH="$PATH" HOME="$WL_HOME" \
    XDG_RUNTIME_DIR="$WL_RUN" LANG=C.UTF-8 ${WL_DISPLAY:+WAYLAND_DISPLAY="$WL_DISPLAY"} ${SWAYSOCK:+SWAYSOCK="$SWAYSOCK"} "$@"
}

wayland_desktop() {  # udevd, seatd, sway with a headless output and libinput
  # libinput takes only the devices udev has described (ID_INPUT_*), and hears of the program's
  # keyboard, made after sway starts, from udevd's events: udevd runs for this step.
  /usr/lib/systemd/systemd-udevd --daemon >"$L/udevd.log" 2>&1
  udevadm trigger --subsystem-match=input --action=add
  udevadm settle --timeout=60
  # seatd opens the input devices for sway. libseat's noop backend, which needs no daemon, never
  # reports the seat active to this wlroots ("Timeout waiting session to become active", seen).
  # The guest's console is serial: the seat is bound to no virtual terminal.
  SEATD_VTBOUND=0 seatd -g "$WL_USER" -l info >"$L/seatd.log" 2>&1 &
  SEATD_PID=$!
  WAIT=30 wait_for test -S /run/seatd.sock
  printf '%s\n' "output HEADLESS-1 resolution 1024x768 position 0 0" "xwayland disable" \
    "focus_follows_mouse no" "default_border normal" "input type:keyboard xkb_layout us" >"$WL_HOME/sway.conf"
  as_wl env WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman LIBSEAT_BACKEND=seatd \
    sway -V -c "$WL_HOME/sway.conf" >"$L/sway.log" 2>&1 &
  SWAY_PID=$!
  sway_sockets() {
    WL_DISPLAY=$(ls "$WL_RUN" | grep -m1 -x 'wayland-[0-9]*') \
      && SWAYSOCK=$(ls "$WL_RUN"/sway-ipc.*.sock 2>/dev/null | head -n1) && [ -n "$SWAYSOCK" ] \
      && as_wl swaymsg -t get_version
  }
  WAIT=90 soft_check "sway up as $WL_USER (headless output, libinput through seatd, pixman)" wait_for sway_sockets || return 1
  say "$(sway --version 2>&1 | head -n1); WAYLAND_DISPLAY=$WL_RUN/$WL_DISPLAY"
}

# sway's view of an input device by name, and of the windows
input_layout() {  # the active layout sway gives the device named $1; empty while it has none
  as_wl swaymsg -r -t get_inputs | python3 -c '
import json, sys
print(next((i.get("xkb_active_layout_name") or "" for i in json.load(sys.stdin) if i.get("name") == sys.argv[1]), ""))' "$1"
}
views() {  # one line per window: focused (0/1), pid, app_id
  as_wl swaymsg -r -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("pid") is not None:
        print(int(bool(n.get("focused"))), n["pid"], n.get("app_id") or "-")
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        walk(c)
walk(json.load(sys.stdin))'
}
wev_focused() { views | grep -q '^1 .* wev$'; }

wayland_program() {  # the program as a client of sway, wev focused
  kill "$FM_PID"; wait "$FM_PID" 2>/dev/null; kill $KEYS_PID 2>/dev/null
  check "its advertisement goes with it" wait_for adv_is 0
  # A client of sway and of nothing else: no X server to fall back on for the keys or the layout.
  DISPLAY='' WAYLAND_DISPLAY=$WL_RUN/$WL_DISPLAY QT_QPA_PLATFORM=wayland XDG_SESSION_TYPE=wayland \
    check "program restarted as a client of sway, with a uinput keyboard" start_program
  check "advertising again on hci$P" wait_for adv_is 1
  kbd_in_sway() { [ -n "$(input_layout "$KBD_NAME")" ]; }
  WAIT=60 soft_check "sway took the program's uinput keyboard through udev and libinput" wait_for kbd_in_sway || return 1
  say "sway's layout on \"$KBD_NAME\": $(input_layout "$KBD_NAME")"
  # Where there is no tray the program shows a window: it opens before the slides take the focus.
  has_view() { views | awk -v p="$FM_PID" '$2 == p { f = 1 } END { exit !f }'; }
  WAIT=30 wait_for has_view || say "no window of the program in sway"
  as_wl stdbuf -oL wev -f wl_keyboard >"$WEV" 2>&1 &
  WEV_PID=$!
  wev_shown() { views | grep -q ' wev$'; }
  WAIT=60 wait_for wev_shown
  as_wl swaymsg '[app_id="wev"] focus' >/dev/null
  WAIT=30 soft_check "wev has the keyboard focus" wait_for wev_focused || return 1
  say "windows in sway (focused pid app_id): $(views | tr '\n' ';')"
}

# wev's keys as SYM:STATE, 1 pressed, 0 released: each key line is followed by its symbol's.
wev_keys() {
  awk '/wl_keyboard\] key: / { s = ($0 ~ /state: 1/) ? 1 : 0; k = 1; next }
       k && /^ *sym: / { print $2 ":" s; k = 0 }' "$WEV"
}
wayland_round() {  # wayland_round LAYOUT: next, previous (command), black, white (extras)
  local n w0 b presses releases
  n=$(nkeys) w0=$(wev_keys | wc -l)
  for b in 0x01 0x02 0x10 0x11; do
    case $b in
      0x01) select_attr "$CMD_PATH" || say "command characteristic not selected" ;;
      0x10) select_attr "$EXTRAS_PATH" || say "extras characteristic not selected" ;;
    esac
    write "$b" request
    n=$((n + 2))
    WAIT=10 wait_for has_keys "$n" || say "$b ($1): no key on the uinput keyboard"
  done
  in_wev() { [ "$(wev_keys | wc -l)" -ge $((w0 + 8)) ]; }
  WAIT=10 wait_for in_wev
  sleep 1 # anything after them, a repeat say, would show
  WL_GOT=$(wev_keys | tail -n +$((w0 + 1)) | tr '\n' ' ')
  say "wayland ($1): wev got: ${WL_GOT:-nothing}"
  say "wayland ($1): the uinput keyboard sent: $(keys | tail -n 8 | tr '\n' ' ')"
  presses=$(echo "$WL_GOT" | tr ' ' '\n' | grep -c ':1$') releases=$(echo "$WL_GOT" | tr ' ' '\n' | grep -c ':0$')
  soft_check "wayland ($1): next, previous, black, white arrive in wev as Right, Left, b, w" \
    test "$(echo "$WL_GOT" | tr ' ' '\n' | sed -n 's/:1$//p' | tr '\n' ' ')" = "Right Left b w "
  soft_check "wayland ($1): each press has its release in wev ($presses pressed, $releases released), nothing else arrived" \
    test "$WL_GOT" = "Right:1 Right:0 Left:1 Left:0 b:1 b:0 w:1 w:0 "
}
wayland_keys() {  # both layouts, from the approved central
  central_start wayland
  check "central discovers the program" discover
  check "central connects" connect
  check "one service with its three characteristics" attributes
  wayland_round us
  as_wl grim - >"$ART/shots/wayland-us.png" 2>>"$L/grim.log" && say "screenshot shots/wayland-us.png"
  # The layout switched while the program runs: sway sends its clients the new keymap.
  as_wl swaymsg input type:keyboard xkb_layout fr >/dev/null
  french() { [ "$(input_layout "$KBD_NAME")" = French ]; }
  if soft_check "sway's layout is fr now" wait_for french && soft_check "wev still has the keyboard focus" wev_focused; then
    wayland_round fr
    as_wl grim - >"$ART/shots/wayland-fr.png" 2>>"$L/grim.log" && say "screenshot shots/wayland-fr.png"
    # The log says which key went out, not only which letter was meant.
    soft_check "wayland (fr): the log says white screen went out on KEY_Z" \
      wait_for eval 'diag | grep -a "tap 发出" | tail -n 1 | grep -q "key=KEY_W  键位=KEY_Z$"'
  fi
  say "keymaps wev was sent: $(grep -c 'keymap: format' "$WEV")"
  diag | grep -a 'tap 发出' | tail -n 8 | sed 's/^/    diag: /' >>"$ART/steps.log"
  disconnect
  central_stop
}

if wayland_desktop && wayland_program; then
  wayland_keys
fi
# Back to the desktop the later steps use.
kill "$FM_PID"; wait "$FM_PID" 2>/dev/null; kill $KEYS_PID 2>/dev/null
for pid in $WEV_PID $SWAY_PID $SEATD_PID; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
udevadm control --exit 2>/dev/null
check "its advertisement goes with it" wait_for adv_is 0
check "program restarted under Xvfb with a uinput keyboard" start_program
check "advertising again on hci$P, where it was" wait_for adv_is 1
WAIT=10 wait_for has_windows
