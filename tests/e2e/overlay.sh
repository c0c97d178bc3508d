#!/usr/bin/env bash
# A click on the dimmed overlay while the lists load does nothing: the amount box under it
# takes neither the click nor the digit typed after it.
#
# The load blocks the window until the page answers. To keep it waiting, the stand-in, which
# serves one connection at a time and waits up to 5 s for each request, is held busy by three
# idle connections opened before the program starts; they are closed once the click is done.
#
# Usage: overlay.sh PROGRAM STANDIN WORKDIR
set -euo pipefail
E2E_NAME=overlay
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
LIST_REQUEST="GET /finance/converter HTTP/1.0"

# Connections to the stand-in's port that are established from the client side.
connections_to_standin() {
  local port
  port=$(printf '%04X' "$STANDIN_PORT")
  awk -v port=":$port" '$3 ~ port"$" && $4 == "01"' /proc/net/tcp | wc -l
}

exec 3<>"/dev/tcp/127.0.0.1/$STANDIN_PORT"
exec 4<>"/dev/tcp/127.0.0.1/$STANDIN_PORT"
exec 5<>"/dev/tcp/127.0.0.1/$STANDIN_PORT"
e2e_pointer_away
e2e_start_program "$CONFIG" "$STANDIN_URL"
# The list load has started once the program's own connection waits behind the three.
e2e_wait 10 eval '[ "$(connections_to_standin)" -ge 4 ]' || fail "the program did not start its list load"
e2e_shot "$E2E_DIR/shots/loading.png"
[ "$(e2e_mean "$E2E_DIR/shots/loading.png" 2 240 6 10)" -lt 190 ] || fail "no overlay during the load"

e2e_log "the load waits; a click on the amount box under the overlay and a digit"
# The window opens with the focus in the amount box, and keys still reach the focused box
# under the overlay: Tab takes the focus to the read-only result box first, so that only
# the click could bring the digit to the amount.
xdotool key Tab
e2e_click 150 80
xdotool type 7
sleep 0.5
[ ! -s "$REQUESTS" ] || fail "the page answered before the click was done; the test proves nothing"
exec 3>&- 4>&- 5>&-
e2e_log "the page may answer now"

e2e_wait 15 e2e_log_has "$REQUESTS" "$LIST_REQUEST" || fail "the program did not ask for the lists"
e2e_wait 10 e2e_overlay_gone 190 || fail "the overlay did not go after the list load"
sleep 0.5
e2e_shot "$E2E_DIR/shots/loaded.png"
e2e_close
grep -qF ' value="1" ' "$SETTINGS" ||
  fail "the amount changed under the overlay:"$'\n'"$(cat "$SETTINGS")"

e2e_log "after the load"
# The same click and digit once the load is over reach the amount box: the check above can
# tell the two apart.
e2e_start_program "$CONFIG" "$STANDIN_URL"
e2e_wait 15 eval '[ "$(grep -c "" "$REQUESTS")" -ge 2 ]' || fail "the program did not ask for the lists"
e2e_wait 10 e2e_overlay_gone 190 || fail "the overlay did not go after the list load"
e2e_click 150 80
xdotool key End
xdotool type 7
sleep 0.3
e2e_close
grep -qF ' value="17" ' "$SETTINGS" ||
  fail "a click and a digit after the load did not reach the amount box:"$'\n'"$(cat "$SETTINGS")"

e2e_log "passed"
