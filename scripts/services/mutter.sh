# A headless mutter (GNOME's compositor, without GNOME Shell) for the tests
# labelled mutter: no data-control, no virtual keyboard, no shortcuts portal.
# Its socket is handed over as VOXLANE_TEST_MUTTER_DISPLAY.
start_mutter() {
  command -v mutter >/dev/null || return 1
  local run
  run=$(mktemp -d /tmp/voxlane-mutter.XXXXXX) || return 1
  service_folders+=("$run")
  # mutter owns its names on a session bus of its own; both are stopped by pid.
  command -v dbus-daemon >/dev/null || return 1
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$run/bus" >"$service_dir/mutter-bus.log" 2>&1 &
  service_pids+=($!)
  for _ in $(seq 50); do
    [ -S "$run/bus" ] && break
    sleep 0.1
  done
  env -i PATH="$PATH" HOME="$run" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus" \
    mutter --headless --wayland --no-x11 --virtual-monitor 1280x1024 --wayland-display wayland-mutter \
    >"$service_dir/mutter.log" 2>&1 &
  service_pids+=($!)
  local socket="$run/wayland-mutter"
  for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.1
  done
  [ -S "$socket" ] || return 1
  export VOXLANE_TEST_MUTTER_DISPLAY="$socket"
  echo "test: mutter on $socket"
}
