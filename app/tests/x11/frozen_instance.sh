#!/usr/bin/env bash
# Later launches against the running program while it cannot answer: frozen
# whole (SIGSTOP), or only its main thread held (ptrace), for each launch
# kind (plain, --toggle, --start, --stop) ended by its own time-out, SIGINT
# and SIGTERM. Each one ends non-zero and starts no second program; once the
# program runs again none of them is carried out. Then 200 parallel toggles
# while the program is frozen for a while: as many are carried out as
# reported success.
# Usage: frozen_instance.sh <voxlane binary>
set -u
program=$1
. "$(dirname "$0")/program_home.sh"
need_x_display "frozen_instance"
home=$(mktemp -d)
pid=""
tracer=""
launchers=()
cleanup() {
  [ -n "$tracer" ] && kill "$tracer" 2>/dev/null
  [ -n "$pid" ] && kill -CONT "$pid" 2>/dev/null && kill "$pid" 2>/dev/null
  # A launch still running has become a program of its own.
  for launcher in "${launchers[@]}"; do kill -KILL "$launcher" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup EXIT
use_home "$home"
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE WAYLAND_DISPLAY
socket=$XDG_RUNTIME_DIR/com.velkorin.voxlane/com_velkorin_voxlane_si.sock
log=$XDG_STATE_HOME/com.velkorin.voxlane/voxlane.log
failed=0
fail() { echo "frozen_instance: $*"; failed=1; }
# How often a line was logged: the log writes a line repeated back to back
# once, then how many more times it came.
lines() {
  awk -v text="$1" 'index($0, text) {
      n = 1
      if (match($0, /\(repeated [0-9]+ more times?\)$/)) { split(substr($0, RSTART), w, " "); n = w[2] }
      total += n
    }
    END { print total + 0 }' "$log" 2>/dev/null
}

"$program" >"$home/program.out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'session: ' "$log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'session: ' "$log" 2>/dev/null; then
  echo "frozen_instance: the program did not start: $(cat "$home/program.out")"
  exit 1
fi

# Holds only the program's main thread (ptrace on that one thread) until
# the file named by $2 appears; prints "held" once it is.
hold_main_thread() {
  python3 - "$1" "$2" <<'PY' &
import ctypes, os, sys, time
pid, release = int(sys.argv[1]), sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT, WALL = 17, 0x4206, 0x4207, 0x40000000
if libc.ptrace(PTRACE_SEIZE, pid, None, None) != 0 or libc.ptrace(PTRACE_INTERRUPT, pid, None, None) != 0:
    print("cannot trace:", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(1)
os.waitpid(pid, WALL)
print("held", flush=True)
while not os.path.exists(release):
    time.sleep(0.05)
libc.ptrace(PTRACE_DETACH, pid, None, None)
PY
  tracer=$!
}

# Starts `voxlane <option>` in the background, its output in
# $home/out.<name>; its process id in $launched.
launch() {
  local name=$1
  shift
  "$program" "$@" >"$home/out.$name" 2>&1 &
  launched=$!
  launchers+=("$launched")
}

# Whether the process has ended (a zombie until it is waited for).
ended() { [ ! -d "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# Sends the signal $2 to the launch $1 shortly after it connected, well
# within its wait for the answer.
cancel_when_waiting() {
  for _ in $(seq 1 200); do
    [ -d "/proc/$1" ] || return
    ls -l "/proc/$1/fd" 2>/dev/null | grep -q 'socket:' && break
    sleep 0.05
  done
  sleep 0.3
  kill -"$2" "$1" 2>/dev/null
}

# One round: the program held by $1 ("stop" or "main-thread") while every
# launch kind is ended by each way.
round() {
  local hold=$1
  local release=$home/release.$hold
  if [ "$hold" = stop ]; then
    kill -STOP "$pid"
  else
    hold_main_thread "$pid" "$release" >"$home/tracer.out"
    for _ in $(seq 1 300); do grep -q held "$home/tracer.out" && break; sleep 0.05; done
    if ! grep -q held "$home/tracer.out"; then
      echo "frozen_instance: cannot hold the main thread, skipping that round: $(cat "$home/tracer.out")"
      touch "$release"
      wait "$tracer" 2>/dev/null
      tracer=""
      return
    fi
  fi
  local toggles_before starts_before stops_before shows_before
  toggles_before=$(lines 'shell: --toggle')
  starts_before=$(lines 'shell: --start')
  stops_before=$(lines 'shell: --stop')
  shows_before=$(lines 'shell: second launch')
  local -A launched_as=()
  local entry kind option ending name
  for entry in "plain:" "toggle:--toggle" "start:--start" "stop:--stop"; do
    kind=${entry%%:*} option=${entry#*:}
    for ending in timeout INT TERM; do
      launch "$hold.$kind.$ending" $option
      launched_as[$hold.$kind.$ending]=$launched
      [ "$ending" = timeout ] || cancel_when_waiting "$launched" "$ending" &
    done
  done
  # Every launch ends on its own while the program is still held.
  for name in "${!launched_as[@]}"; do
    for _ in $(seq 1 200); do
      ended "${launched_as[$name]}" && break
      sleep 0.05
    done
  done
  local code expected
  for name in "${!launched_as[@]}"; do
    ending=${name##*.}
    if ended "${launched_as[$name]}"; then
      wait "${launched_as[$name]}"
      code=$?
    else
      code="still running"
    fi
    case $ending in
      timeout) expected=1 ;;
      INT) expected=130 ;;
      TERM) expected=143 ;;
    esac
    [ "$code" = "$expected" ] || fail "$name: exit $code, not $expected: $(cat "$home/out.$name")"
    if [ "$ending" = timeout ]; then
      grep -q 'did not answer\|did not take the connection' "$home/out.$name" ||
        fail "$name did not say the program did not answer: $(cat "$home/out.$name")"
    fi
  done
  if [ "$hold" = stop ]; then
    kill -CONT "$pid"
  else
    touch "$release"
    wait "$tracer"
    tracer=""
  fi
  # A launch made now is carried out; those before it never are.
  "$program" --stop >"$home/out.$hold.probe" 2>&1 || fail "$hold: the launch after the resume failed: $(cat "$home/out.$hold.probe")"
  for _ in $(seq 1 100); do
    [ "$(lines 'shell: --stop')" -gt "$stops_before" ] && break
    sleep 0.1
  done
  sleep 1
  [ "$(lines 'shell: --stop')" -eq $((stops_before + 1)) ] ||
    fail "$hold: $(( $(lines 'shell: --stop') - stops_before )) stops carried out, not only the one after the resume"
  [ "$(lines 'shell: --toggle')" -eq "$toggles_before" ] ||
    fail "$hold: $(( $(lines 'shell: --toggle') - toggles_before )) toggles carried out after the resume"
  [ "$(lines 'shell: --start')" -eq "$starts_before" ] ||
    fail "$hold: $(( $(lines 'shell: --start') - starts_before )) starts carried out after the resume"
  [ "$(lines 'shell: second launch')" -eq "$shows_before" ] || fail "$hold: the window was shown for a launch that failed"
  [ "$(lines 'start: voxlane ')" -eq 1 ] || fail "$hold: a second program started"
  echo "frozen_instance: $hold: ${#launched_as[@]} launches ended; carried out after the resume:" \
    "$(( $(lines 'shell: --toggle') - toggles_before )) toggles, $(( $(lines 'shell: --start') - starts_before )) starts," \
    "$(( $(lines 'shell: --stop') - stops_before - 1 )) stops, $(( $(lines 'shell: second launch') - shows_before )) windows;" \
    "programs started: $(lines 'start: voxlane ')"
}

round stop
echo "frozen_instance: $(date +%T) round stop done"
round main-thread
echo "frozen_instance: $(date +%T) round main-thread done"

# 200 toggles at once while the program is frozen for 7 s: those that
# connected early give up, later ones go through once it runs again. The
# toggles carried out are exactly those that reported success.
toggles_before=$(lines 'shell: --toggle')
many=()
kill -STOP "$pid"
frozen_at=$(date +%s%N)
for _ in $(seq 1 200); do
  launch many --toggle
  many+=("$launched")
done
left_ms=$(( 7000 - ($(date +%s%N) - frozen_at) / 1000000 ))
[ "$left_ms" -gt 0 ] && sleep "$((left_ms / 1000)).$(printf '%03d' $((left_ms % 1000)))"
kill -CONT "$pid"
succeeded=0
failed_launches=0
for launcher in "${many[@]}"; do
  for _ in $(seq 1 300); do
    ended "$launcher" && break
    sleep 0.05
  done
  ended "$launcher" || continue
  if wait "$launcher"; then
    succeeded=$((succeeded + 1))
  else
    failed_launches=$((failed_launches + 1))
  fi
done
# Whatever is left to carry out is carried out before a later launch.
stops_before=$(lines 'shell: --stop')
"$program" --stop >"$home/out.many.probe" 2>&1
for _ in $(seq 1 100); do
  [ "$(lines 'shell: --stop')" -gt "$stops_before" ] && break
  sleep 0.1
done
sleep 1
carried_out=$(( $(lines 'shell: --toggle') - toggles_before ))
echo "frozen_instance: 200 toggles: $succeeded reported success, $failed_launches failed, $carried_out carried out"
[ "$((succeeded + failed_launches))" -eq 200 ] || fail "only $((succeeded + failed_launches)) of 200 toggles ended"
[ "$carried_out" -eq "$succeeded" ] || fail "$carried_out toggles carried out, but $succeeded reported success"
[ "$(lines 'start: voxlane ')" -eq 1 ] || fail "a toggle started a second program"

kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$home/program.out")"
kill -TERM "$pid"
wait "$pid"
pid=""
[ "$failed" -ne 0 ] && cat "$log"
[ "$failed" -eq 0 ] && echo "frozen_instance: ok"
exit "$failed"
