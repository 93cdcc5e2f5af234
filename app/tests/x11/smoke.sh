#!/usr/bin/env bash
# The built program on the test display: starts in an empty home, shows its
# window, hands a second launch over, ends cleanly on SIGTERM.
# Usage: smoke.sh <voxlane binary> <folder for the screenshot>
set -u
program=$1
shots=$2
. "$(dirname "$0")/program_home.sh"
need_x_display "smoke"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
use_home "$home"
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
log=$XDG_STATE_HOME/com.velkorin.voxlane/voxlane.log
fail() { echo "smoke: $*"; [ -f "$log" ] && cat "$log"; exit 1; }

"$program" >"$home/out" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 100); do
  window=$(xdotool search --onlyvisible --name '^voxlane [0-9]' 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$home/out")"
  sleep 0.2
done
[ -n "$window" ] || fail "no window appeared"
sleep 2  # let the page paint
import -window root "$shots/voxlane-first-start.png" || fail "no screenshot"

timeout 20 "$program" >/dev/null 2>&1
[ $? -eq 0 ] || fail "the second launch did not hand over"
for _ in $(seq 1 50); do
  grep -q 'shell: second launch, showing the window' "$log" && break
  sleep 0.1
done
grep -q 'shell: second launch, showing the window' "$log" || fail "the first instance did not see the second launch"

kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" -eq 143 ] || fail "SIGTERM ended the program with $code"
grep -q '\]\[ERROR\]' "$log" && fail "errors in the log"
grep -q '^\[.*\]\[voxlane\]\[INFO\] start: voxlane ' "$log" || fail "no start line"
echo "smoke: ok"
