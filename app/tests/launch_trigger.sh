#!/usr/bin/env bash
# The command-line triggers against a running instance that does not answer:
# one whose queue is full and that never accepts, one that accepts and says
# nothing. Each launch, a plain one too, gives up with a message naming what
# did not answer and starts no program of its own, and a signal ends it
# while it waits. A stop with nothing running says so.
# Usage: launch_trigger.sh <voxlane binary>
set -u
program=$1
home=$(mktemp -d)
listener=""
trap '[ -n "$listener" ] && kill "$listener" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state
export XDG_RUNTIME_DIR=$home/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE DISPLAY WAYLAND_DISPLAY
socket=$XDG_RUNTIME_DIR/com.velkorin.voxlane/com_velkorin_voxlane_si.sock
failed=0
fail() { echo "launch_trigger: $*"; failed=1; }

out=$("$program" --stop 2>&1)
code=$?
[ "$code" -eq 0 ] || fail "--stop with nothing running exited $code: $out"
case $out in *"nothing to stop"*) ;; *) fail "--stop did not say there was nothing to stop: $out" ;; esac
[ -e "$socket" ] && fail "--stop left a socket: it became an instance"
[ -e "$XDG_STATE_HOME" ] && fail "--stop opened the log: it became an instance"

# A stand-in instance: "full" never accepts and keeps its queue full,
# "silent" accepts every launch and never answers.
start_listener() {
  rm -f "$socket"
  mkdir -p -m 700 "$(dirname "$socket")"
  python3 - "$socket" "$1" <<'PY' &
import socket, sys, time
path, kind = sys.argv[1], sys.argv[2]
server = socket.socket(socket.AF_UNIX)
server.bind(path)
server.listen(0 if kind == "full" else 4)
held = []
if kind == "full":
    filler = socket.socket(socket.AF_UNIX)
    filler.connect(path)
    held.append(filler)
    time.sleep(3600)
while True:
    held.append(server.accept()[0])
PY
  listener=$!
  for _ in $(seq 1 100); do [ -S "$socket" ] && return; sleep 0.05; done
  fail "the stand-in instance did not start"
}

for row in "full --toggle did-not-take-the-connection" "silent --start did-not-answer" "silent --stop did-not-answer" \
           "silent plain did-not-answer"; do
  set -- $row
  kind=$1 option=$2 said=${3//-/ }
  # A plain launch: no second program beside a running one either.
  [ "$option" = plain ] && option=""
  label=${option:-a plain launch}
  start_listener "$kind"
  out=$("$program" $option 2>&1)
  code=$?
  [ "$code" -ne 0 ] || fail "$label against a $kind instance exited 0"
  case $out in *"$said"*"$socket"*|*"$socket"*"$said"*) ;; *) fail "$label against a $kind instance said: $out" ;; esac
  if [ "$kind" = silent ]; then
    case $out in *"process $listener"*) ;; *) fail "$label did not name the process that did not answer: $out" ;; esac
  fi
  [ -e "$XDG_STATE_HOME" ] && fail "$label against a $kind instance started a program of its own"

  # While it waits, SIGINT and SIGTERM end it as they end any program.
  for signal in INT TERM; do
    "$program" $option >/dev/null 2>&1 &
    launch=$!
    # A script's background job starts with SIGINT ignored until the program
    # sets its own handling: signal it once it holds the socket it waits on.
    for _ in $(seq 1 100); do
      ls -l "/proc/$launch/fd" 2>/dev/null | grep -q 'socket:' && break
      sleep 0.05
    done
    sleep 0.2
    kill -"$signal" "$launch"
    wait "$launch"
    code=$?
    expected=$((128 + $(kill -l "$signal")))
    [ "$code" -eq "$expected" ] || fail "SIG$signal while $label waited on a $kind instance: exit $code, not $expected"
  done
  kill "$listener"
  wait "$listener" 2>/dev/null
  listener=""
done

[ "$failed" -eq 0 ] && echo "launch_trigger: ok"
exit "$failed"
