#!/usr/bin/env bash
# A test program's own folders: in a private temporary folder it leaves nothing behind (the
# children of its death tests included) and the toolkit finds a runtime folder; with a
# temporary folder that does not exist it stops at once with one message.
#
# Usage: scratchfolders.sh TESTPROGRAM
set -euo pipefail
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/  | /' "$scratch/log" >&2
  exit 1
}

mkdir -m 700 "$scratch/private"
TMPDIR=$scratch/private "$program" --gtest_filter='*DeathTest*' >"$scratch/log" 2>&1 || fail "the death tests failed"
grep -q '^\[  PASSED  \] [1-9]' "$scratch/log" || fail "no death test ran"
left=$(ls -A "$scratch/private")
[ -z "$left" ] || fail "left behind in TMPDIR: $left"
! grep -q XDG_RUNTIME_DIR "$scratch/log" || fail "the toolkit had no runtime folder"

status=0
TMPDIR=$scratch/missing "$program" >"$scratch/log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "ended with $status, not 1, without a temporary folder"
[ "$(cat "$scratch/log")" = "The tests need a scratch folder: TMPDIR \"$scratch/missing\" does not exist." ] ||
  fail "not the one message about the missing temporary folder"
[ ! -e "$scratch/missing" ] || fail "made the missing temporary folder"
