# Sourced by scenario.sh after step d, with its helpers and state: the program runs under Xvfb
# and the central on hci$C is approved. Black and white screen are the letters b and w, sent on
# the uinput keyboard as the key that types them in the X server's layout, which the evtest on
# that keyboard reads back as a key code.

step "x: black and white screen under the X server's us, fr and dvorak layouts"
# The evdev code of the key whose first level types LETTER in Xvfb's keymap now (the lowest, if
# several do), from the keymap xkbcomp reads out of the server: X numbers a key 8 above evdev.
xkb_key() {
  xkbcomp -xkb "$DISPLAY" - 2>/dev/null | awk -v want="$1" '
    /^xkb_keycodes/ { sec = "codes" } /^xkb_symbols/ { sec = "syms" }
    sec == "codes" && /^[ \t]*<[^>]+>[ \t]*=[ \t]*[0-9]+;/ {
      name = $1; n = $3; sub(/;.*/, "", n); code[name] = n; next }
    sec == "syms" && /^[ \t]*key </ { buf = ""; inkey = 1 }
    inkey {
      buf = buf " " $0
      if (buf !~ /}/) next
      inkey = 0
      name = buf; sub(/^[ \t]*key[ \t]*/, "", name); sub(/[ \t{].*/, "", name)
      gsub(/type(\[[^]]*\])?[ \t]*=[ \t]*"[^"]*"[ \t]*,?/, "", buf)
      gsub(/symbols\[[^]]*\][ \t]*=/, "", buf)
      if (!match(buf, /\[[^],]*/)) next
      sym = substr(buf, RSTART + 1, RLENGTH - 1); gsub(/[ \t]/, "", sym)
      if (sym == want && name in code) print code[name] - 8
    }' | sort -n | head -n1
}
# evtest's key events as CODE:NAME:VALUE, from the first after FROM (a count of events)
key_codes() {
  grep -o 'type 1 (EV_KEY), code [0-9]* ([A-Z_0-9]*), value [01]' "$KEYS" | tail -n +$(($1 + 1)) \
    | sed 's/.*code \([0-9]*\) (\(KEY_[A-Z_0-9]*\)), value /\1:\2:/' | tr '\n' ' '
}
central_start x11-layouts
check "central discovers the program" discover
check "central connects" connect
check "one service with its three characteristics" attributes
check "extras characteristic selected" select_attr "$EXTRAS_PATH"
# layout: setxkbmap's arguments, then the keys that type b and w there
for layout in "us|-layout us|KEY_B KEY_W" "fr|-layout fr|KEY_B KEY_Z" "dvorak|-layout us -variant dvorak|KEY_N KEY_COMMA"; do
  IFS='|' read -r name args want <<<"$layout"
  read -r want_b want_w <<<"$want"
  # shellcheck disable=SC2086 # the arguments are words
  setxkbmap $args 2>>"$L/setxkbmap.log" || say "setxkbmap $args failed"
  xb=$(xkb_key b) xw=$(xkb_key w)
  say "xkb ($name, setxkbmap $args): b is on evdev code ${xb:-none}, w on ${xw:-none}"
  n=$(nkeys)
  write 0x10 request
  WAIT=10 wait_for has_keys $((n + 2)) || say "black screen ($name): no key"
  write 0x11 request
  WAIT=10 wait_for has_keys $((n + 4)) || say "white screen ($name): no key"
  sleep 0.5
  got=$(key_codes "$n")
  say "black, white screen ($name): ${got:-no keys}"
  soft_check "x11 ($name): black and white screen give $want_b and $want_w as press/release pairs, the keys xkb's $name layout types b and w on" \
    test "$got" = "$xb:$want_b:1 $xb:$want_b:0 $xw:$want_w:1 $xw:$want_w:0 "
done
setxkbmap -layout us 2>>"$L/setxkbmap.log"
check "the X server's layout is us again: w on KEY_W" test "$(xkb_key w)" = 17
diag | grep -a 'tap 发出' | tail -n 6 | sed 's/^/    diag: /' >>"$ART/steps.log"
disconnect
central_stop
