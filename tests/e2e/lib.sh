# Shared helpers of the real-window tests: a private X server with a window manager, the
# stand-in page, the program, and bounded waits. Sourced by the test scripts, never run.
#
# Every process started here is remembered by its id and stopped by it on exit.

E2E_TITLE="Tavelmo Currency Converter"
E2E_PIDS=()

E2E_T0=${EPOCHREALTIME/[.,]/}

# Logs with the time since the start, so that a slow step shows in ctest's output.
e2e_log() {
  local now=${EPOCHREALTIME/[.,]/}
  printf '[%s %d.%01ds] %s\n' "${E2E_NAME:-e2e}" $(((now - E2E_T0) / 1000000)) $(((now - E2E_T0) / 100000 % 10)) "$*"
}

fail() {
  printf '[%s] FAIL: %s\n' "${E2E_NAME:-e2e}" "$*" >&2
  exit 1
}

skip() {
  printf '[%s] SKIP: %s\n' "${E2E_NAME:-e2e}" "$*"
  exit 77
}

# Skips the test unless every named command is installed.
e2e_require() {
  local missing=()
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [ ${#missing[@]} -eq 0 ] || skip "not installed: ${missing[*]} (scripts/deps installs them)"
}

e2e_stop_pid() {
  local pid=$1
  if ! e2e_gone "$pid"; then
    kill -TERM "$pid" 2>/dev/null
    e2e_wait 3 e2e_gone "$pid" || kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null || true
}

# Stops what was started, last first.
e2e_cleanup() {
  local i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do e2e_stop_pid "${E2E_PIDS[i]}"; done
  E2E_PIDS=()
}

# e2e_setup WORKDIR: a fresh folder for everything the test writes, a home of its own.
e2e_setup() {
  E2E_DIR=$1
  rm -rf "$E2E_DIR"
  mkdir -p "$E2E_DIR/home" "$E2E_DIR/runtime" "$E2E_DIR/shots"
  chmod 700 "$E2E_DIR/runtime"
  export HOME="$E2E_DIR/home"
  export XDG_RUNTIME_DIR="$E2E_DIR/runtime"
  export XDG_CACHE_HOME="$E2E_DIR/home/.cache"
  export XDG_DATA_HOME="$E2E_DIR/home/.local/share"
  unset XDG_CONFIG_HOME QUORVIX_CONVERTER_URL
  # The tests run under ctest with the offscreen platform; these need the real one.
  export QT_QPA_PLATFORM=xcb
  unset WAYLAND_DISPLAY
  trap e2e_cleanup EXIT
}

# e2e_wait SECONDS COMMAND...: polls COMMAND every 0.1 s until it succeeds; false on time-out.
e2e_wait() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

e2e_has_wm() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# Starts Xvfb on a free display (it picks the number itself) and openbox on it.
e2e_start_x() {
  local numberfile="$E2E_DIR/display"
  : >"$numberfile"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$numberfile" \
    >"$E2E_DIR/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait 15 grep -q '[0-9]' "$numberfile" || fail "Xvfb did not start: $(tail -3 "$E2E_DIR/xvfb.log")"
  export DISPLAY=":$(tr -dc 0-9 <"$numberfile")"
  openbox >"$E2E_DIR/openbox.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait 15 e2e_has_wm || fail "openbox did not start on $DISPLAY"
  e2e_log "X server $DISPLAY with openbox"
}

# e2e_start_standin LOGFILE: the stand-in page on a free loopback port; sets STANDIN_URL
# and STANDIN_PORT. It quits by itself after three minutes at the latest.
e2e_start_standin() {
  local out="$E2E_DIR/standin.out"
  : >"$out"
  "$E2E_STANDIN" --port 0 --quit-after 180 --log "$1" >"$out" 2>&1 &
  E2E_PIDS+=($!)
  STANDIN_PID=$!
  e2e_wait 10 grep -q '^http://' "$out" || fail "the stand-in did not start: $(cat "$out")"
  STANDIN_URL=$(head -1 "$out")
  STANDIN_PORT=${STANDIN_URL#http://127.0.0.1:}
  STANDIN_PORT=${STANDIN_PORT%%/*}
}

# e2e_start_program CONFIGHOME URL: starts the program and waits for its window; sets
# PROGRAM_PID and WIN.
e2e_start_program() {
  # No descriptor of the test's own (such as a connection it holds) goes to the program.
  XDG_CONFIG_HOME=$1 QUORVIX_CONVERTER_URL=$2 "$E2E_PROGRAM" >>"$E2E_DIR/program.log" 2>&1 \
    3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
  PROGRAM_PID=$!
  E2E_PIDS+=($PROGRAM_PID)
  WIN=$(timeout 20 xdotool search --sync --onlyvisible --name "^${E2E_TITLE}\$" | head -1) || true
  [ -n "$WIN" ] || fail "no window \"$E2E_TITLE\" within 20 s"
  e2e_wait 10 e2e_is_active || fail "the window did not become active"
}

e2e_is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$WIN" ]; }

# Makes sure keys go to the program's window (xdotool key types to the focused window).
e2e_activate() {
  e2e_is_active && return 0
  timeout 5 xdotool windowactivate "$WIN" >/dev/null 2>&1
  e2e_wait 5 e2e_is_active || fail "could not activate the window"
}

# e2e_close: Alt+F4 as a user closes the window; waits for the program to end with 0.
e2e_close() {
  e2e_activate
  xdotool key alt+F4
  e2e_wait 15 e2e_gone "$PROGRAM_PID" || fail "the program did not end within 15 s of Alt+F4"
  local code=0
  wait "$PROGRAM_PID" || code=$?
  [ "$code" -eq 0 ] || fail "the program ended with exit code $code"
}

# A process has ended once it is gone or only waits to be reaped.
e2e_gone() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [[ $stat == Z* ]]
}

# Clicks at a point of the window, in its own coordinates.
e2e_click() { xdotool mousemove --window "$WIN" "$1" "$2" sleep 0.1 click 1; }

# The pointer away from the window, so that no hover state shows in a screenshot.
e2e_pointer_away() { xdotool mousemove 2 760; }

e2e_shot() { import -window "$WIN" "$1" 2>/dev/null; }

# e2e_mean FILE X Y W H: the mean brightness (0-255) of a part of a screenshot.
e2e_mean() { convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format '%[fx:int(255*mean)]' info:; }

# e2e_differs FILE_A FILE_B X Y W H: the number of pixels that differ in that part.
e2e_differs() {
  local g="$5x$6+$3+$4"
  convert "$1" -crop "$g" +repage "$E2E_DIR/part-a.png"
  convert "$2" -crop "$g" +repage "$E2E_DIR/part-b.png"
  compare -metric AE "$E2E_DIR/part-a.png" "$E2E_DIR/part-b.png" null: 2>&1 || true
}

# The overlay over the window below its tool bar is gone once the background is bright again.
e2e_overlay_gone() {
  e2e_shot "$E2E_DIR/probe.png" && [ "$(e2e_mean "$E2E_DIR/probe.png" 2 240 6 10)" -ge "$1" ]
}

# The client area's position on the screen: "X Y".
e2e_client_pos() {
  xwininfo -id "$WIN" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}'
}

# The window manager's frame around the client: "LEFT TOP".
e2e_frame_extents() {
  xprop -id "$WIN" _NET_FRAME_EXTENTS | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \3/p'
}

# e2e_log_has FILE LINE: the request log holds exactly that line.
e2e_log_has() { grep -qxF -- "$2" "$1" 2>/dev/null; }
