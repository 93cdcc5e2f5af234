#!/usr/bin/env bash
# The built program's tray icon on a real Xfce panel, once in its dark and
# once in its light mode: the icon must stand off the bar by a contrast of
# at least 3:1. Each run has a display, a session bus and a home of its own
# (the panel's settings daemon reads the home the bus starts it with).
# Saves panel-icon-<mode>.png (the bar, four times enlarged) for a look.
# Usage: panel_icon.sh <voxlane binary> <folder for the screenshots>
set -u
program=$1
shots=$2
. "$(dirname "$0")/program_home.sh"
for tool in Xvfb dbus-daemon gdbus xfce4-panel convert import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "panel icon: no $tool, skipping"; exit 77; }
done

pids=()
homes=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "${homes[@]}"
}
trap cleanup EXIT

# Relative luminance of an sRGB colour given as three 0..255 values.
luminance_awk='
function lin(c) { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ^ 2.4 }
function lum(r, g, b) { return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b) }'

# The contrast of the bar's strip in a screenshot: the most common colour is
# the bar, the pixel that differs most from it is the icon's full colour.
contrast_of() {
  convert "$1" -crop "$2" +repage -depth 8 txt:- | awk -F'[(),]' "$luminance_awk"'
    /^#/ { next }
    { key = $3 "," $4 "," $5; count[key]++ }
    END {
      for (k in count) if (count[k] > best) { best = count[k]; bar = k }
      split(bar, b, ","); lb = lum(b[1], b[2], b[3])
      far = 0; li = lb
      for (k in count) { split(k, c, ","); l = lum(c[1], c[2], c[3]); d = l > lb ? l - lb : lb - l; if (d > far) { far = d; li = l } }
      hi = li > lb ? li : lb; lo = li > lb ? lb : li
      printf "%.2f bar=%s\n", (hi + 0.05) / (lo + 0.05), bar
    }'
}

status=0
for mode in dark light; do
  home=$(mktemp -d)
  homes+=("$home")
  use_home "$home"
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$XDG_CONFIG_HOME/com.velkorin.voxlane"
  unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
  # One panel along the top with nothing but the status tray.
  sed "s/DARK_MODE/$([ $mode = dark ] && echo true || echo false)/" "$(dirname "$0")/../data/xfce4-panel.xml" \
    >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
  # Onboarding done: the program starts in the tray only.
  echo '{"ui":{"language":"en","onboarding_done":true}}' >"$XDG_CONFIG_HOME/com.velkorin.voxlane/settings.json"

  exec 5>"$home/display"
  Xvfb -displayfd 5 -screen 0 240x60x24 -nolisten tcp >"$home/xvfb.log" 2>&1 &
  pids+=($!)
  exec 5>&-
  for _ in $(seq 1 50); do [ -s "$home/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$home/display")
  dbus-daemon --session --fork --print-address=5 --print-pid=6 5>"$home/bus" 6>"$home/bus.pid"
  pids+=("$(cat "$home/bus.pid")")
  export DBUS_SESSION_BUS_ADDRESS=$(cat "$home/bus")
  xfce4-panel --disable-wm-check >"$home/panel.out" 2>&1 &
  pids+=($!)
  # The panel's tray is up once it watches for status icons.
  for _ in $(seq 1 200); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
    sleep 0.1
  done
  "$program" >"$home/program.out" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")

  # The icon is there once the bar holds more than its own colour.
  shot=$home/root.png
  found=""
  for _ in $(seq 1 100); do
    sleep 0.2
    kill -0 "$program_pid" 2>/dev/null || break
    import -window root "$shot" 2>/dev/null || continue
    read -r ratio bar < <(contrast_of "$shot" 240x26+0+0)
    if [ -n "$ratio" ] && [ "$ratio" != "1.00" ]; then found=$ratio; break; fi
  done
  sleep 1  # the panel may still be sizing the icon
  import -window root "$shot"
  read -r ratio bar < <(contrast_of "$shot" 240x26+0+0)
  convert "$shot" -crop 240x26+0+0 +repage -filter point -resize 400% "$shots/panel-icon-$mode.png"
  if [ -z "$found" ]; then
    echo "panel icon ($mode): no icon showed on the panel"
    cat "$home/program.out" "$home/panel.out"
    status=1
  elif awk -v r="$ratio" 'BEGIN { exit !(r < 3) }'; then
    echo "panel icon ($mode): contrast $ratio:1 on the bar ($bar) is below 3:1"
    status=1
  else
    echo "panel icon ($mode): contrast $ratio:1 on the bar ($bar)"
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
done
exit $status
