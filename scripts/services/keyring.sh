# A private D-Bus session with gnome-keyring's Secret Service for the tests
# labelled keyring. The keyring files live in the service folder, never in
# the user's own keyring.
start_keyring() {
  command -v dbus-daemon >/dev/null || return 1
  command -v gnome-keyring-daemon >/dev/null || return 1
  local out="$service_dir/keyring-bus"
  # No display on the private bus: an unlock prompt fails at once instead of
  # waiting for a person.
  # The bus socket lives in the service folder too, not in /tmp.
  env -u DISPLAY -u WAYLAND_DISPLAY dbus-daemon --session --address="unix:path=$service_dir/keyring-bus.socket" --fork --print-address=3 --print-pid=4 3>"$out" 4>"$service_dir/keyring-bus.pid" \
    2>"$service_dir/dbus.log" || return 1
  service_pids+=("$(head -n1 "$service_dir/keyring-bus.pid")")
  export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$out")"
  mkdir -p "$service_dir/keyring-data"
  # Its control socket goes there too, not into a folder of the user's cache.
  mkdir -p -m 700 "$service_dir/keyring-run"
  # The tests that lock the key ring unlock it again with this password.
  export VOXLANE_TEST_KEYRING_PASSWORD="voxlane-test-keyring"
  local keyring_env
  keyring_env=$(echo -n "$VOXLANE_TEST_KEYRING_PASSWORD" | XDG_DATA_HOME="$service_dir/keyring-data" \
    XDG_RUNTIME_DIR="$service_dir/keyring-run" env -u DISPLAY -u WAYLAND_DISPLAY gnome-keyring-daemon --unlock --components=secrets 2>"$service_dir/keyring.log") || return 1
  local pid
  pid=$(echo "$keyring_env" | sed -n 's/^GNOME_KEYRING_PID=//p')
  [ -n "$pid" ] && service_pids+=("$pid")
  # The daemon registers on the bus; wait until it answers there.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      # The daemon leaves with its bus; its pid is listed too, to be sure.
      pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
        sed -n 's/.*uint32 //p')
      [ -n "$pid" ] && service_pids+=("$pid")
      echo "test: gnome-keyring on $DBUS_SESSION_BUS_ADDRESS"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
