#!/usr/bin/env bash
# The built program on a Wayland session that names KDE, with KDE's real
# shortcut service (kglobalaccel5) on a bus of the test's own: the program
# binds its shortcuts there, a press of the keys reaches it, a combination
# another program holds is refused, a service that crashed and came back
# gets the keys again, and at its end the service stops taking the keys
# for it. kglobalaccel5 grabs the keys on the test's X display
# (as KWin does on Plasma), the program's window goes to the headless sway.
# Usage: kde_shortcuts.sh <voxlane binary>
set -u
program=$1
skip() { echo "kde shortcuts: $*, skipping"; exit 77; }
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 || skip "no X display"
[ -n "${VOXLANE_TEST_WAYLAND_DISPLAY:-}" ] || skip "no Wayland compositor (scripts/test starts it)"
for tool in kglobalaccel5 dbus-daemon gdbus xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

home=$(mktemp -d /tmp/voxlane-kde.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state
export XDG_RUNTIME_DIR=$home/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/com.velkorin.voxlane" "$home/kde"
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
log=$XDG_STATE_HOME/com.velkorin.voxlane/voxlane.log
fail() { echo "kde shortcuts: $*"; [ -f "$log" ] && cat "$log"; exit 1; }
wait_for() {  # <what> <command...>: up to 30 s
  local what=$1
  shift
  for _ in $(seq 1 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what"
}

export DBUS_SESSION_BUS_ADDRESS=unix:path=$home/bus
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$home/dbus.out" 2>&1 &
pids+=($!)
wait_for "the bus did not start" test -S "$home/bus"
start_service() {
  XDG_CONFIG_HOME=$home/kde QT_QPA_PLATFORM=xcb kglobalaccel5 >>"$home/kglobalaccel.out" 2>&1 &
  service=$!
  pids+=($service)
}
# The service is activatable: a call before it owns its name would start a
# second one. Its name is awaited without a call, and a crash is dealt to
# whichever process owns it.
bus() { gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "org.freedesktop.DBus.$1" "${@:2}"; }
service_up() { [ "$(bus NameHasOwner org.kde.kglobalaccel)" = "(true,)" ]; }
service_owner() { bus GetConnectionUnixProcessID org.kde.kglobalaccel | sed 's/^(uint32 \([0-9]*\),)$/\1/'; }
start_service
kga() { gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel -m "org.kde.KGlobalAccel.$1" "${@:2}"; }
wait_for "kglobalaccel5 did not come up" service_up

# Another program holds Ctrl+Alt+V (Qt's Ctrl|Alt|V).
kga doRegister "['org.example.other', 'grab', 'Other', 'Grab']" >/dev/null
[ "$(kga setShortcut "['org.example.other', 'grab', 'Other', 'Grab']" "[201326678]" 6)" = "([201326678],)" ] ||
  fail "the other program could not take Ctrl+Alt+V"

cat >"$XDG_CONFIG_HOME/com.velkorin.voxlane/settings.json" <<'JSON'
{"dictation": {"hotkey": "Ctrl+Alt+Space", "paste_last_hotkey": "Ctrl+Alt+V"}, "ui": {"onboarding_done": true}}
JSON

env -u DISPLAY XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY="$VOXLANE_TEST_WAYLAND_DISPLAY" GDK_BACKEND=wayland \
  XDG_CURRENT_DESKTOP=KDE NO_AT_BRIDGE=1 "$program" >"$home/out" 2>&1 &
pid=$!
pids+=($pid)
wait_for "the program never bound its shortcut" grep -q 'hotkey: Hotkey registered' "$log"
grep -q "shell: global shortcuts through KDE's shortcut service" "$log" || fail "not through KDE's shortcut service"

# The service lists the program's component with the dictation's keys (Ctrl|Alt|Space).
wait_for "the service holds no keys for the dictation shortcut" \
  bash -c "gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel -m org.kde.KGlobalAccel.shortcut \
    \"['com.velkorin.voxlane', 'Ctrl+Alt+Space', '', '']\" | grep -q '\[201326624\]'"
wait_for "the taken paste-again shortcut was not refused" \
  grep -q 'Ctrl+Alt+V is already registered by another program' "$log"

xdotool keydown ctrl+alt+space
sleep 0.2
xdotool keyup ctrl+alt+space
# No model yet: the dictation shortcut opens the window.
wait_for "the press never reached the program" grep -q 'dictation: the hotkey opens the window' "$log"

# The service crashes and comes back: the program binds again, and the
# keys reach it again.
owner=$(service_owner)
[ -n "$owner" ] || fail "nobody owns the shortcut service's name"
kill -KILL "$owner"
wait "$service" 2>/dev/null
wait_for "the program never noticed the service was gone" grep -q 'the shortcut service is gone' "$log"
start_service
wait_for "kglobalaccel5 did not come back" service_up
wait_for "the program did not bind again" grep -q 'the shortcut service is back, binding again' "$log"
wait_for "the service holds no keys for the dictation shortcut after its restart" \
  bash -c "gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel -m org.kde.KGlobalAccel.shortcut \
    \"['com.velkorin.voxlane', 'Ctrl+Alt+Space', '', '']\" | grep -q '\[201326624\]'"
xdotool keydown ctrl+alt+space
sleep 0.2
xdotool keyup ctrl+alt+space
opened() { [ "$(grep -c 'dictation: the hotkey opens the window' "$log")" -ge 2 ]; }
wait_for "the press never reached the program after the service came back" opened

kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" -eq 143 ] || fail "SIGTERM ended the program with $code"
active=$(gdbus call --session -d org.kde.kglobalaccel -o /component/com_velkorin_voxlane \
  -m org.kde.kglobalaccel.Component.isActive)
[ "$active" = "(false,)" ] || fail "the service still takes the keys for the ended program: $active"
grep -q '\]\[ERROR\]' "$log" && fail "errors in the log"
echo "kde shortcuts: ok"
