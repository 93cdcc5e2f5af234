# Sourced by the program's shell tests.

# Skips the test (exit 77) without an X display; $1 names the test.
need_x_display() {
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "$1: no X display, skipping"
    exit 77
  fi
}

# Points HOME and the XDG folders into $1, its runtime folder made private.
use_home() {
  export HOME=$1 XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_STATE_HOME=$1/state
  export XDG_CACHE_HOME=$1/cache XDG_RUNTIME_DIR=$1/run
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
