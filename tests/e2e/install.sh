#!/usr/bin/env bash
# The installed program: cmake --install into a scratch prefix, the layout, the desktop
# entry and the metainfo checked by their validators, and the program started through its
# link on the search path, where it must find its styles.
#
# Usage: install.sh CMAKE BUILDDIR LIBDIR BINDIR DATADIR STANDIN WORKDIR
set -euo pipefail
E2E_NAME=install
CMAKE=$1 BUILD=$2 LIBDIR=$3 BINDIR=$4 DATADIR=$5 E2E_STANDIN=$6
source "$(dirname "$0")/lib.sh"
e2e_require desktop-file-validate appstreamcli identify
e2e_setup "$7"

ID=test.tavelmo.Quorvix
PREFIX=$E2E_DIR/prefix
"$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$E2E_DIR/install.log" || fail "cmake --install failed"

# The program in a folder of its own, its styles beside it, a relative link on the path.
home=$PREFIX/$LIBDIR/quorvix
[ -f "$home/quorvix" ] && [ -x "$home/quorvix" ] && [ ! -L "$home/quorvix" ] ||
  fail "no executable at $LIBDIR/quorvix/quorvix"
for style in air blend default extreme modern vista; do
  cmp -s "$home/styles/$style.orcastyle" "$BUILD/bin/styles/$style.orcastyle" ||
    fail "$LIBDIR/quorvix/styles/$style.orcastyle is missing or not the built one"
done
link=$PREFIX/$BINDIR/quorvix
[ -L "$link" ] || fail "$BINDIR/quorvix is not a symbolic link"
[[ $(readlink "$link") != /* ]] || fail "$BINDIR/quorvix points at an absolute path: $(readlink "$link")"
[ "$(realpath "$link")" = "$(realpath "$home/quorvix")" ] ||
  fail "$BINDIR/quorvix leads to $(realpath "$link"), not to $LIBDIR/quorvix/quorvix"

# Desktop entry, metainfo and icons under one id.
desktop=$PREFIX/$DATADIR/applications/$ID.desktop
metainfo=$PREFIX/$DATADIR/metainfo/$ID.metainfo.xml
[ -f "$desktop" ] || fail "no $DATADIR/applications/$ID.desktop"
[ -f "$metainfo" ] || fail "no $DATADIR/metainfo/$ID.metainfo.xml"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $ID.desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects $ID.metainfo.xml"
grep -qx "Icon=$ID" "$desktop" || fail "the desktop entry does not name the icon $ID"
grep -qx "Exec=quorvix" "$desktop" || fail "the desktop entry does not start quorvix"
grep -qF "<id>$ID</id>" "$metainfo" || fail "the metainfo's id is not $ID"
grep -qF "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $ID.desktop"
for size in 16 24 32 48 64 72 96 128 256; do
  icon=$PREFIX/$DATADIR/icons/hicolor/${size}x${size}/apps/$ID.png
  [ -f "$icon" ] || fail "no icon of $size pixels"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] ||
    fail "the ${size}x${size} icon is $(identify -format '%wx%h' "$icon")"
done

# Staged with DESTDIR, as packagers do: the link still points into the staged tree.
DESTDIR=$E2E_DIR/stage "$CMAKE" --install "$BUILD" --prefix /usr >"$E2E_DIR/stage.log" ||
  fail "cmake --install with DESTDIR failed"
[ "$(realpath "$E2E_DIR/stage/usr/$BINDIR/quorvix")" = "$(realpath "$E2E_DIR/stage/usr/$LIBDIR/quorvix/quorvix")" ] ||
  fail "with DESTDIR, $BINDIR/quorvix leads to $(realpath "$E2E_DIR/stage/usr/$BINDIR/quorvix")"

# Started through its link: with the Extreme style stored, the window is dark only if the
# style files were found beside the executable that the link leads to.
E2E_PROGRAM=$link
CONFIG=$E2E_DIR/config
mkdir -p "$CONFIG/quorvix"
printf '%s\n' '<?xml version="1.0" encoding="utf-8"?>' '<config>' '  <window style="3"/>' '</config>' \
  >"$CONFIG/quorvix/quorvix.cfg"
REQUESTS=$E2E_DIR/requests.log
e2e_start_standin "$REQUESTS"
if command -v Xvfb >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null; then
  e2e_start_x
  e2e_start_program "$CONFIG" "$STANDIN_URL"
  e2e_wait 15 e2e_log_has "$REQUESTS" "GET /finance/converter HTTP/1.0" ||
    fail "the installed program did not ask for the lists"
  e2e_wait 10 eval 'e2e_shot "$E2E_DIR/shots/installed.png" && [ "$(e2e_mean "$E2E_DIR/shots/installed.png" 2 240 6 10)" -lt 40 ]' ||
    fail "the installed program did not find its styles: see $E2E_DIR/shots/installed.png"
  e2e_close
else
  # No X server: it must at least start offscreen through the link and keep running.
  XDG_CONFIG_HOME=$CONFIG QUORVIX_CONVERTER_URL=$STANDIN_URL QT_QPA_PLATFORM=offscreen "$link" \
    >"$E2E_DIR/program.log" 2>&1 &
  PROGRAM_PID=$!
  E2E_PIDS+=($PROGRAM_PID)
  e2e_wait 10 e2e_log_has "$REQUESTS" "GET /finance/converter HTTP/1.0" ||
    fail "the installed program did not ask for the lists"
  sleep 1
  ! e2e_gone "$PROGRAM_PID" || fail "the installed program ended by itself: $(cat "$E2E_DIR/program.log")"
fi

e2e_log "passed"
