# A headless sway (wlroots) compositor for the tests labelled wayland. Its
# socket is handed over as VOXLANE_TEST_WAYLAND_DISPLAY, not WAYLAND_DISPLAY:
# GTK would otherwise prefer it over Xvfb in every other test.
start_sway() {
  command -v sway >/dev/null || return 1
  command -v wtype >/dev/null || return 1
  local run
  run=$(mktemp -d /tmp/voxlane-sway.XXXXXX) || return 1
  service_folders+=("$run")
  cat >"$run/config" <<'CONFIG'
xwayland disable
default_border none
output HEADLESS-1 resolution 1280x1024
CONFIG
  # sway refuses to run as root; the tests (root in CI) still reach its socket.
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody:nogroup "$run"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  fi
  env -i PATH="$PATH" HOME="$run" XDG_RUNTIME_DIR="$run" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman "${as_user[@]}" sway -c "$run/config" >"$service_dir/sway.log" 2>&1 &
  service_pids+=($!)
  local socket=""
  for _ in $(seq 100); do
    socket=$(find "$run" -maxdepth 1 -type s -name 'wayland-*' | head -n1)
    [ -n "$socket" ] && break
    sleep 0.1
  done
  [ -n "$socket" ] || return 1
  # A desktop's seat has a keyboard; without one, a client learns of the
  # paste's virtual keyboard only after its keys have gone by. wtype sleeps
  # in microseconds counted in 32 bits: 4,000,000 ms (66 minutes) is about
  # the most it takes (86,400,000 wrapped to 500 seconds).
  WAYLAND_DISPLAY="$socket" wtype -s 4000000 >"$service_dir/sway-keyboard.log" 2>&1 &
  service_pids+=($!)
  export VOXLANE_TEST_WAYLAND_DISPLAY="$socket"
  echo "test: sway on $socket"
}
