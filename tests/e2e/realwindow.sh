#!/usr/bin/env bash
# The program as a person meets it: the real window under Xvfb and openbox, driven with the
# keyboard and the mouse through xdotool, against the stand-in page.
#
#   1st start, fresh settings: a fixed 326 x 331 window, centred; the lists fill; the style,
#     an amount and both currencies are chosen and Enter converts; Alt+F4 closes. The
#     settings file and the page's request log must then be exactly as expected.
#   2nd start: the window comes back where it was and looks as it was closed (style,
#     amount, both currencies, result); it is dragged by its title bar and closed.
#   3rd start: it comes back at the new place, refuses to be resized, and closing it
#     writes the same file again.
#   Then, with fresh settings, a window opened and closed at once comes back where it stood.
#
# Usage: realwindow.sh PROGRAM STANDIN WORKDIR (screenshots stay in WORKDIR/shots)
set -euo pipefail
E2E_NAME=realwindow
E2E_PROGRAM=$1
E2E_STANDIN=$2
source "$(dirname "$0")/lib.sh"
e2e_require Xvfb openbox xdotool xwininfo xprop import convert compare
e2e_setup "$3"
e2e_start_x

REQUESTS=$E2E_DIR/requests.log
e2e_start_standin "$REQUESTS"
CONFIG=$E2E_DIR/config
SETTINGS=$CONFIG/quorvix/quorvix.cfg
SHOTS=$E2E_DIR/shots
LIST_REQUEST="GET /finance/converter HTTP/1.0"
CONVERT_REQUEST="GET /finance/converter?a=250&from=USD&to=JPY HTTP/1.0"
# US Dollar and Japanese Yen in the lists sorted by name; the stand-in's fixed sample rates.
FROM_POSITION=30
TO_POSITION=15
RESULT="37145.6186 Japanese Yen"
STYLE_EXTREME=3

# The whole window must look the same after a restart.
same_look_as() { [ "$(e2e_differs "$1" "$2" 0 0 326 331)" = 0 ]; }

look_matches() { e2e_shot "$SHOTS/now.png" && same_look_as "$LOOK" "$SHOTS/now.png"; }

# Waits for the restarted window's list load and checks that it looks as it was closed.
# The overlay is gone once a patch of background looks as it did. The window opens with the
# focus in the amount box; Tab takes it along the tab order to the chooser, where the first
# run left it, so that no text cursor blinks in the pictures.
restored_look_is() {
  LOOK=$1
  e2e_wait 10 eval '[ "$(e2e_shot "$SHOTS/now.png"; e2e_differs "$LOOK" "$SHOTS/now.png" 2 240 6 10)" = 0 ]' ||
    fail "the overlay did not go after the list load"
  xdotool key Tab Tab Tab Tab Tab
  e2e_wait 10 look_matches ||
    fail "the window does not look as it was closed: see $LOOK and $SHOTS/now.png"
}

requests_are() {
  local expected
  expected=$(printf '%s\n' "$@")
  [ "$(cat "$REQUESTS")" = "$expected" ] ||
    fail "the page's request log differs; expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$(cat "$REQUESTS")"
}

# Where the window stands: "CLIENT_X CLIENT_Y FRAME_X FRAME_Y", its client area's and its
# frame's top-left corner.
window_place() {
  local cx cy fl ft
  read -r cx cy < <(e2e_client_pos)
  read -r fl ft < <(e2e_frame_extents)
  echo "$cx $cy $((cx - fl)) $((cy - ft))"
}

# settings_are PLACE: the settings file, byte for byte. The stored left and top are either
# corner of the window as it stood when it was closed (PLACE from window_place); which one
# is the program's choice, and the restarts check that it puts the window back there.
settings_are() {
  local place=($1) left top expected actual
  left=$(sed -n 's/.*<window top="-\{0,1\}[0-9]*" left="\(-\{0,1\}[0-9]*\)".*/\1/p' "$SETTINGS")
  top=$(sed -n 's/.*<window top="\(-\{0,1\}[0-9]*\)".*/\1/p' "$SETTINGS")
  [ "$left $top" = "${place[0]} ${place[1]}" ] || [ "$left $top" = "${place[2]} ${place[3]}" ] ||
    fail "the file stores the window at ${left:-?},${top:-?}, but it stood at ${place[0]},${place[1]} (frame ${place[2]},${place[3]})"
  expected=$(printf '%s\n' \
    '<?xml version="1.0" encoding="utf-8"?>' \
    '<config>' \
    "  <window top=\"$top\" left=\"$left\" style=\"$STYLE_EXTREME\"/>" \
    "  <currency to=\"$TO_POSITION\" from=\"$FROM_POSITION\" value=\"250\" result=\"$RESULT\"/>" \
    '</config>'
  printf x)
  actual=$(cat "$SETTINGS"; printf x)
  [ "$actual" = "$expected" ] ||
    fail "the settings file differs; expected:"$'\n'"${expected%x}got:"$'\n'"$(cat -A "$SETTINGS")"
}

# ---------------------------------------------------------------------------------------
e2e_log "1st start, fresh settings"
e2e_pointer_away
e2e_start_program "$CONFIG" "$STANDIN_URL"

info=$(xwininfo -id "$WIN")
grep -q 'Width: 326$' <<<"$info" && grep -q 'Height: 331$' <<<"$info" ||
  fail "the window is not 326 x 331:"$'\n'"$info"
hints=$(xprop -id "$WIN" WM_NORMAL_HINTS _NET_WM_ALLOWED_ACTIONS)
grep -q 'minimum size: 326 by 331' <<<"$hints" && grep -q 'maximum size: 326 by 331' <<<"$hints" ||
  fail "the size hints do not fix the window at 326 x 331:"$'\n'"$hints"
! grep -qE '_NET_WM_ACTION_(RESIZE|MAXIMIZE)' <<<"$hints" ||
  fail "the window manager offers to resize or maximise the window:"$'\n'"$hints"
read -r cx cy < <(e2e_client_pos)
# Centred on the 1024 x 768 screen, give or take the frame.
[ $(((2 * cx + 326 - 1024) / 2)) -ge -21 ] && [ $(((2 * cx + 326 - 1024) / 2)) -le 21 ] &&
  [ $(((2 * cy + 331 - 768) / 2)) -ge -21 ] && [ $(((2 * cy + 331 - 768) / 2)) -le 21 ] ||
  fail "the first window is not centred: client area at $cx,$cy"

e2e_wait 15 e2e_log_has "$REQUESTS" "$LIST_REQUEST" || fail "the program did not ask for the lists"
e2e_wait 10 e2e_overlay_gone 190 || fail "the overlay did not go after the list load"
e2e_shot "$SHOTS/1-loaded.png"

# The style chooser: its menu lists AIR, Blend, Default, Extreme, Modern, Vista.
e2e_click 268 24
sleep 0.5
xdotool key Down Down Down Down Return
e2e_wait 5 eval 'e2e_shot "$SHOTS/now.png" && [ "$(e2e_mean "$SHOTS/now.png" 2 240 6 10)" -lt 80 ]' ||
  fail "choosing Extreme did not darken the window"

# The amount, then both lists by typed letters, then back to the amount and Enter.
e2e_click 150 80
xdotool key ctrl+a
xdotool type --delay 40 250
xdotool key Tab
xdotool type u
xdotool key Tab
xdotool type j
xdotool key shift+Tab shift+Tab
sleep 0.3
e2e_shot "$SHOTS/1-before-enter.png"
xdotool key Return
e2e_wait 10 e2e_log_has "$REQUESTS" "$CONVERT_REQUEST" ||
  fail "no conversion request; the log holds:"$'\n'"$(cat "$REQUESTS")"
e2e_wait 10 eval '[ "$(e2e_shot "$SHOTS/now.png"; e2e_differs "$SHOTS/1-before-enter.png" "$SHOTS/now.png" 68 180 220 39)" != 0 ]' ||
  fail "no result appeared"
# The focus on to the style chooser (source, target, result, Convert, chooser), so that no
# text cursor blinks in the picture the restarted window is compared with.
xdotool key Tab Tab Tab Tab Tab
e2e_pointer_away
sleep 0.5
e2e_shot "$SHOTS/1-converted.png"
place=$(window_place)
read -r first_cx first_cy _ <<<"$place"
e2e_close
requests_are "$LIST_REQUEST" "$CONVERT_REQUEST"
settings_are "$place"

# ---------------------------------------------------------------------------------------
e2e_log "2nd start: the state comes back"
e2e_start_program "$CONFIG" "$STANDIN_URL"
e2e_wait 15 eval '[ "$(grep -c "" "$REQUESTS")" -ge 3 ]' || fail "the program did not ask for the lists"
restored_look_is "$SHOTS/1-converted.png"
cp "$SHOTS/now.png" "$SHOTS/2-restored.png"
read -r cx cy < <(e2e_client_pos)
[ "$cx $cy" = "$first_cx $first_cy" ] ||
  fail "the window came back at $cx,$cy, not at $first_cx,$first_cy where it was closed"

# Dragged by its title bar, in steps as a hand does.
read -r cx cy < <(e2e_client_pos)
xdotool mousemove $((cx + 60)) $((cy - 10)) sleep 0.2 mousedown 1 sleep 0.2 \
  mousemove $((cx + 50)) $((cy - 17)) sleep 0.2 mousemove $((cx - 40)) $((cy - 40)) sleep 0.2 \
  mousemove $((cx - 90)) $((cy - 67)) sleep 0.3 mouseup 1
e2e_pointer_away
sleep 0.3
read -r moved_cx moved_cy < <(e2e_client_pos)
[ "$moved_cx $moved_cy" = "$((cx - 150)) $((cy - 57))" ] ||
  fail "dragging moved the window to $moved_cx,$moved_cy, not to $((cx - 150)),$((cy - 57))"
place=$(window_place)
e2e_close
requests_are "$LIST_REQUEST" "$CONVERT_REQUEST" "$LIST_REQUEST"
settings_are "$place"
cp "$SETTINGS" "$E2E_DIR/settings-2.cfg"

# ---------------------------------------------------------------------------------------
e2e_log "3rd start: at the new place"
e2e_start_program "$CONFIG" "$STANDIN_URL"
e2e_wait 15 eval '[ "$(grep -c "" "$REQUESTS")" -ge 4 ]' || fail "the program did not ask for the lists"
restored_look_is "$SHOTS/1-converted.png"
read -r cx cy < <(e2e_client_pos)
[ "$cx $cy" = "$moved_cx $moved_cy" ] ||
  fail "the window came back at $cx,$cy, not at $moved_cx,$moved_cy where it was closed"
# Asked to resize, the window stays as it is.
xdotool windowsize "$WIN" 500 420
sleep 0.5
xwininfo -id "$WIN" | grep -q 'Width: 326$' || fail "the window could be resized"
e2e_close
requests_are "$LIST_REQUEST" "$CONVERT_REQUEST" "$LIST_REQUEST" "$LIST_REQUEST"
cmp -s "$SETTINGS" "$E2E_DIR/settings-2.cfg" ||
  fail "closing an untouched window changed the settings file:"$'\n'"$(diff "$E2E_DIR/settings-2.cfg" "$SETTINGS")"

# ---------------------------------------------------------------------------------------
e2e_log "opened and closed at once: it comes back where it stood"
PLAIN=$E2E_DIR/plain
e2e_start_program "$PLAIN" "$STANDIN_URL"
e2e_wait 15 eval '[ "$(grep -c "" "$REQUESTS")" -ge 5 ]' || fail "the program did not ask for the lists"
e2e_wait 10 e2e_overlay_gone 190 || fail "the overlay did not go after the list load"
read -r first_cx first_cy < <(e2e_client_pos)
e2e_close
e2e_start_program "$PLAIN" "$STANDIN_URL"
read -r cx cy < <(e2e_client_pos)
[ "$cx $cy" = "$first_cx $first_cy" ] ||
  fail "the window came back at $cx,$cy, not at $first_cx,$first_cy where it was closed"
e2e_close

e2e_log "passed"
