#!/usr/bin/env bash
# SIGTERM at moments all through start-up and once it runs: the program ends
# with 143 every time, within a few seconds, and whenever it opened its log
# the start line is in it. A program still alive well after the signal has
# every thread's stack printed (when gdb is there) before the test fails.
# Usage: signal_at_start.sh <voxlane binary> [rounds]
set -u
program=$1
rounds=${2:-1}
. "$(dirname "$0")/program_home.sh"
need_x_display "signal_at_start"
root=$(mktemp -d)
pid=""
# The X server resets when its last client leaves and refuses connections
# meanwhile: one client stays connected between the runs.
xprop -root -spy >/dev/null 2>&1 &
holder=$!
sleep 0.3
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; kill "$holder" 2>/dev/null; rm -rf "$root"' EXIT

fail() { echo "signal_at_start: $*"; exit 1; }

# One run: start in a fresh home, SIGTERM after $1 seconds.
one() {
  local delay=$1 home code log
  home=$(mktemp -d "$root/home.XXXXXX")
  mkdir -m 700 "$home/run"
  log=$home/state/com.velkorin.voxlane/voxlane.log
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
    XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run VOXLANE_SINGLE_INSTANCE=off \
    "$program" >"$home/out" 2>&1 &
  pid=$!
  sleep "$delay"
  kill -TERM "$pid" 2>/dev/null
  local waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; do
    if [ "$waited" -ge 150 ]; then
      echo "signal_at_start: still running 15 s after SIGTERM at ${delay} s"
      command -v gdb >/dev/null && gdb -p "$pid" -batch -ex 'thread apply all bt' 2>&1 | tail -200
      [ -f "$log" ] && cat "$log"
      kill -KILL "$pid"
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "$pid"
  code=$?
  pid=""
  [ "$code" -eq 143 ] || { echo "SIGTERM at ${delay} s ended it with $code"; cat "$home/out"; return 1; }
  if [ -f "$log" ]; then
    grep -q '^\[.*\]\[voxlane\]\[INFO\] start: voxlane ' "$log" || {
      echo "SIGTERM at ${delay} s: the log has no start line"
      cat "$log"
      return 1
    }
  fi
  rm -rf "$home"
}

for round in $(seq 1 "$rounds"); do
  for delay in 0 0.01 0.05 0.1 0.2 0.4 0.7 1 1.5 2.5 4; do
    one "$delay" || fail "round $round failed"
  done
done
echo "signal_at_start: ok"
