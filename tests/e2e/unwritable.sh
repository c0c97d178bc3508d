#!/usr/bin/env bash
# Settings that cannot be written: the configuration home is a regular file, so every flush
# fails. One change of the window's activation after the list load shows the error once;
# after OK the window goes on without raising it again, although the dialog took the
# activation and handed it back. When OK leaves the activation with another window, the
# user's return to the window is a change like any other and saves (so the error shows).
# Alt+F4 shows it once more and the program ends with 0.
#
# Usage: unwritable.sh PROGRAM STANDIN WORKDIR
set -euo pipefail
E2E_NAME=unwritable
E2E_PROGRAM=$1
E2E_STANDIN=$2
source "$(dirname "$0")/lib.sh"
e2e_require Xvfb openbox xdotool xwininfo xprop import convert xmessage
e2e_setup "$3"
e2e_start_x

REQUESTS=$E2E_DIR/requests.log
e2e_start_standin "$REQUESTS"
CONFIG=$E2E_DIR/config-is-a-file
echo "not a folder" >"$CONFIG"
LIST_REQUEST="GET /finance/converter HTTP/1.0"

# The error dialogs: visible windows with the application's title other than the window.
dialogs() { xdotool search --onlyvisible --name "^${E2E_TITLE}\$" 2>/dev/null | grep -cvx "$WIN" || true; }
one_dialog() { [ "$(dialogs)" -eq 1 ]; }
no_dialog() { [ "$(dialogs)" -eq 0 ]; }
# The dialog's OK is its default button.
press_ok() {
  local dialog
  dialog=$(xdotool search --onlyvisible --name "^${E2E_TITLE}\$" | grep -vx "$WIN" | head -1)
  timeout 5 xdotool windowactivate --sync "$dialog" >/dev/null 2>&1 || true
  xdotool key Return
}

# OK closes the dialog and the window gets the activation back without a new dialog: a
# loop would show its next one at once, so three quiet seconds are enough to tell.
ok_hands_back() {
  press_ok
  e2e_wait 5 no_dialog || fail "the dialog did not close on OK"
  e2e_wait 5 e2e_is_active || fail "the window did not get the activation back"
  for _ in $(seq 30); do
    no_dialog || fail "a new error dialog came up after OK"
    sleep 0.1
  done
}

e2e_pointer_away
e2e_start_program "$CONFIG" "$STANDIN_URL"
e2e_wait 15 e2e_log_has "$REQUESTS" "$LIST_REQUEST" || fail "the program did not ask for the lists"
# Nothing is saved before the load has ended, so no dialog yet.
e2e_wait 10 e2e_overlay_gone 190 || fail "the overlay did not go after the list load"
no_dialog || fail "an error dialog came up before any activation change"

e2e_log "another window takes the activation"
xmessage -name other "another window" >/dev/null 2>&1 &
OTHER=$!
E2E_PIDS+=($OTHER)
e2e_wait 10 one_dialog || fail "no error dialog after the activation change"
e2e_stop_pid "$OTHER"
# Let the activation settle with the dialog still up: none of it may raise a second one.
sleep 1
one_dialog || fail "$(dialogs) error dialogs for one activation change"

e2e_log "OK: the dialog hands the activation back"
ok_hands_back

e2e_log "again, but OK while the other window is still up: the activation goes there"
xmessage -name other "another window" >/dev/null 2>&1 &
OTHER=$!
E2E_PIDS+=($OTHER)
e2e_wait 10 one_dialog || fail "no error dialog after the second activation change"
press_ok
e2e_wait 5 no_dialog || fail "the dialog did not close on OK"
sleep 0.5
! e2e_is_active || fail "the window manager handed the activation back; this step needs it elsewhere"
# A person takes a moment to come back; the window's activation is then their own and saves,
# and since every save fails here, that shows the error.
sleep 1.5
e2e_log "the user activates the window: it saves"
timeout 5 xdotool windowactivate "$WIN" >/dev/null 2>&1 || true
e2e_wait 10 one_dialog || fail "activating the window after the dialog saved nothing"
e2e_stop_pid "$OTHER"
ok_hands_back

e2e_log "Alt+F4: the error once more, then the end"
xdotool key alt+F4
e2e_wait 10 one_dialog || fail "closing showed no error dialog"
press_ok
e2e_wait 15 e2e_gone "$PROGRAM_PID" || fail "the program did not end after OK; $(dialogs) dialogs: $(for w in $(xdotool search --onlyvisible --name "" 2>/dev/null); do xdotool getwindowname $w; done | tr "\n" "|")"
code=0
wait "$PROGRAM_PID" || code=$?
[ "$code" -eq 0 ] || fail "the program ended with exit code $code"
[ "$(cat "$CONFIG")" = "not a folder" ] || fail "the file in place of the configuration home was changed"

e2e_log "passed"
