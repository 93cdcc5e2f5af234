#!/usr/bin/env bash
# The built program's log under a burst of bad connections to its
# single-instance socket: launch messages that are too long, and launches
# that never send themselves. Each failure is written once and then counted,
# so that a local client cannot fill the log; every line keeps the log's
# format.
# Usage: log_flood.sh <voxlane binary>
set -u
program=$1
. "$(dirname "$0")/program_home.sh"
need_x_display "log flood"
home=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
use_home "$home"
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
log=$XDG_STATE_HOME/com.velkorin.voxlane/voxlane.log
socket=$XDG_RUNTIME_DIR/com.velkorin.voxlane/com_velkorin_voxlane_si.sock
fail() { echo "log flood: $*"; [ -f "$log" ] && tail -n 40 "$log"; exit 1; }

"$program" >"$home/out" 2>&1 &
pid=$!
for _ in $(seq 1 150); do
  [ -S "$socket" ] && grep -q 'start: voxlane ' "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$home/out")"
  sleep 0.2
done
[ -S "$socket" ] || fail "no single-instance socket"

oversized=400
silent=40
python3 - "$socket" "$oversized" "$silent" <<'PY' || fail "the burst did not run"
import socket, sys, time
path, oversized, silent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Too long: the instance drops each as it passes its limit, and hangs up.
for _ in range(oversized):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    try:
        s.sendall(b"x" * (64 * 1024 + 1))
        s.recv(1)  # until the instance hangs up
    except OSError:
        pass
    s.close()
# Never sent: the instance drops each after waiting for it (three seconds,
# at most 32 at once, the rest waiting their turn).
held = []
for _ in range(silent):
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    held.append(s)
deadline = time.time() + 20
for s in held:
    s.settimeout(max(0.1, deadline - time.time()))
    try:
        s.recv(1)
    except OSError:
        pass
    s.close()
PY
kill -0 "$pid" 2>/dev/null || fail "the program ended under the burst: $(cat "$home/out")"
kill -TERM "$pid"
wait "$pid"
pid=""

lines=$(wc -l <"$log")
echo "log flood: $lines lines in the log after $oversized + $silent bad connections"
# Each failure: how many lines show it as it came, and how many copies in all.
tally() {
  awk -v text="$1" '
    { i = index($0, "] " text) }
    i == 0 { next }
    { rest = substr($0, i + 2 + length(text)) }
    rest == "" { plain++; total++; next }
    match(rest, /^ \(repeated [0-9]+ more times?\)$/) { split(rest, w, " "); counted++; total += w[2] }
    END { printf "%d %d %d\n", plain, counted, total }' "$log"
}
check() {
  read -r plain counted total < <(tally "$1")
  [ "$total" -eq "$2" ] || fail "$total of $2 \"$1\" in the log"
  [ "$counted" -ge 1 ] || fail "no count of \"$1\""
  # Once, and again only after a count when the burst outlasted the window.
  [ "$plain" -le 2 ] || fail "\"$1\" written on $plain lines"
}
check "instance: dropped a launch that is not one of ours" "$oversized"
check "instance: dropped a launch that did not send itself within 3 s" "$silent"
[ "$lines" -lt 40 ] || fail "$lines lines: the burst filled the log"
bad=$(grep -cvE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[[a-z0-9_:]+\]\[(INFO|WARN|ERROR)\] ' "$log")
[ "$bad" -eq 0 ] || fail "$bad lines out of the log's format"
grep "(repeated" "$log" | sed "s/^/log flood: /"
echo "log flood: ok"
