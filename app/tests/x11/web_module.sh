#!/usr/bin/env bash
# The program as `cmake --install` lays it out, with its web view's module
# missing or emptied: it opens nothing under the build folder, says what is
# missing in a message box (screenshot in the build folder) and in its log,
# and keeps running: a later launch is still handed to it.
# Usage: web_module.sh <build folder> <folder for the screenshots>
set -u
build=$(cd "$1" && pwd)
shots=$2
. "$(dirname "$0")/program_home.sh"
need_x_display "web_module"
if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "web_module: strace cannot trace here, skipping"
  exit 77
fi
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "web_module: $*"; failed=1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
module=$(find "$prefix" -name voxlane-webkit.so | head -1)
[ -n "$module" ] || { echo "web_module: the install has no web module"; exit 1; }
case $module in "$prefix"/lib*/voxlane/voxlane-webkit.so) ;; *) fail "the module is installed at $module" ;; esac
saved=$work/module.so
mv "$module" "$saved"

for damage in missing empty; do
  home=$work/home-$damage
  mkdir -p "$home"
  [ "$damage" = empty ] && : >"$module"
  log=$home/state/com.velkorin.voxlane/voxlane.log
  (
    use_home "$home"
    unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
    cd "$home"
    # A first start shows the window, which needs the module.
    exec strace -f -qq -e trace=%file -o "$home/trace" "$prefix/bin/voxlane" >"$home/out" 2>&1
  ) &
  pid=$!
  dialog=""
  for _ in $(seq 1 150); do
    dialog=$(xdotool search --onlyvisible --name '^voxlane$' 2>/dev/null | head -1)
    [ -n "$dialog" ] && grep -q 'cannot show the main window' "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$dialog" ]; then
    fail "$damage module: no message box appeared"
  else
    sleep 1
    import -window root "$shots/voxlane-web-module-$damage.png" || fail "no screenshot"
  fi
  grep -q "cannot show the main window: .*$module" "$log" 2>/dev/null || fail "$damage module: the log does not name $module"
  # Still running and answering: a second launch is handed over.
  HOME=$home XDG_RUNTIME_DIR=$home/run timeout 20 "$prefix/bin/voxlane" >/dev/null 2>&1 ||
    fail "$damage module: the program no longer takes a second launch"
  # The program, not strace, which would only let go of it.
  program=$(pgrep -P "$pid" | head -1)
  kill -TERM "${program:-$pid}"
  wait "$pid"
  pid=""
  if grep -F "$build" "$home/trace" >"$home/build-paths"; then
    fail "$damage module: the installed program looked under the build folder:"
    head -5 "$home/build-paths"
  fi
  grep -q "voxlane-webkit.so" "$home/trace" || fail "$damage module: the trace never shows the module looked for"
  rm -f "$module"
done

[ "$failed" -eq 0 ] && echo "web_module: ok"
exit "$failed"
