#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: builds it with cpack,
# installs it with apt-get, starts the installed program the way its launcher
# does on the test display, and checks its window, launcher, log, speech
# engine and the autostart entry it writes. Removes the package again.
# Root only: it changes the system's packages.
# Usage: install_test.sh <build folder> <test data folder> <ON if built with whisper.cpp>
set -u
build=$1
testdata=$2
with_whisper=$3
app=com.velkorin.voxlane

skip() { echo "package: $*, skipping"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-shlibdeps cpack xdotool xprop import desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || skip "$tool is missing"
done
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then skip "no X display"; fi

work=$(mktemp -d)
pid=""
installed=""
apt() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=120 "$@"; }
finish() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$installed" ] && apt purge voxlane >"$work/purge.log" 2>&1
  rm -rf "$work"
}
trap finish EXIT
home=$work/home
log=$home/state/$app/voxlane.log
fail() {
  echo "package: $*"
  [ -f "$log" ] && cat "$log"
  exit 1
}

# The package, in a folder of its own so no older package is picked up.
packages=$work/packages
cpack -G DEB -B "$packages" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack did not make the package"; }
deb=$(ls "$packages"/voxlane_*.deb 2>/dev/null)
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || fail "expected one package, found: $deb"

installed=1
apt install --no-install-recommends "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get could not install $deb"; }

# What it holds: the program alone among the commands, the desktop's files.
commands=$(dpkg -L voxlane | grep '^/usr/bin/' | tr '\n' ' ')
[ "$commands" = "/usr/bin/voxlane " ] || fail "commands in the package: $commands"
for file in /usr/share/applications/$app.desktop /usr/share/metainfo/$app.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/$app.svg /usr/share/icons/hicolor/48x48/apps/$app.png \
            /usr/share/icons/hicolor/symbolic/apps/$app-symbolic.svg \
            /usr/share/icons/hicolor/scalable/status/voxlane-idle-symbolic.svg; do
  dpkg -L voxlane | grep -qx "$file" || fail "the package lacks $file"
done
depends=$(dpkg-query -W -f='${Depends}' voxlane)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0; do
  [[ "$depends" == *"$lib "* || "$depends" == *"$lib," ]] || fail "no dependency on $lib: $depends"
done
missing=$(ldd /usr/bin/voxlane | grep 'not found')
[ -z "$missing" ] || fail "the installed program misses libraries: $missing"
if ldd /usr/bin/voxlane | grep -q 'libwhisper'; then
  # A whisper.cpp from outside the system travels in the package.
  where=$(realpath -s "$(ldd /usr/bin/voxlane | awk '/libwhisper/ { print $3 }')")
  dpkg -S "$where" >/dev/null 2>&1 || fail "libwhisper comes from $where, which no package holds"
fi
desktop-file-validate /usr/share/applications/$app.desktop || fail "the launcher does not validate"
appstreamcli validate --no-net /usr/share/metainfo/$app.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "the metadata does not validate"; }

# A first start as the launcher runs it, with open at login switched on and
# the test model as the speech model.
mkdir -p "$home/config/$app" "$home/data/$app/models" "$home/state"
mkdir -m 700 "$home/run"
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state
export XDG_RUNTIME_DIR=$home/run
unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE
model=$testdata/for-tests-ggml-tiny.bin
settings='"ui": {"open_at_login": true}'
# Without whisper.cpp the package has no engine: a model would fail to load.
[ "$with_whisper" = "ON" ] || model=""
if [ -f "$model" ]; then
  settings="$settings, \"dictation\": {\"model_path\": \"$model\"}"
  cp "$testdata/for-tests-silero-v6.2.0-ggml.bin" "$home/data/$app/models/ggml-silero-v6.2.0.bin"
fi
echo "{\"version\": 1, $settings}" >"$home/config/$app/settings.json"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/$app.desktop)
(cd "$home" && exec env PATH=/usr/bin:/bin $exec_line) >"$work/out" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --classname "^$app\$" 2>/dev/null | head -1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early: $(cat "$work/out")"
  sleep 0.2
done
[ -n "$window" ] || fail "no window of class $app appeared"

# The launcher's StartupWMClass names the class of the window it opens.
wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p')
startup_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/$app.desktop)
[ "$wm_class" = "\"$app\", \"$startup_class\"" ] ||
  fail "the window's WM_CLASS is $wm_class, the launcher's StartupWMClass $startup_class"

for _ in $(seq 1 100); do
  [ -f "$home/config/autostart/$app.desktop" ] && break
  sleep 0.1
done
grep -qx 'Exec="/usr/bin/voxlane"' "$home/config/autostart/$app.desktop" 2>/dev/null ||
  fail "the autostart entry does not name the installed program: $(cat "$home/config/autostart/$app.desktop" 2>&1)"

if [ -f "$model" ]; then
  for _ in $(seq 1 150); do
    grep -q 'model: loaded on' "$log" && break
    sleep 0.2
  done
  grep -q 'model: loaded on' "$log" || fail "the installed program did not load the test model"
fi
sleep 2  # let the page paint
import -window "$window" "$build/voxlane-installed.png" || fail "no screenshot"
# The page came through the web view's module of the package, not the build's.
module=$(awk '/voxlane-webkit\.so/ { print $6; exit }' "/proc/$pid/maps")
[[ "$module" == /usr/lib/*/voxlane-webkit.so ]] || fail "the web view's module came from '$module'"
dpkg -S "$module" >/dev/null 2>&1 || fail "no package holds $module"

kill -TERM "$pid"
wait "$pid"
code=$?
pid=""
[ "$code" -eq 143 ] || fail "SIGTERM ended the program with $code"
grep -q "\[voxlane\]\[INFO\] start: voxlane " "$log" || fail "no start line"
grep -q '\]\[ERROR\]' "$log" && fail "errors in the log"

installed=""
apt purge voxlane >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "the package could not be removed"; }
[ ! -e /usr/bin/voxlane ] || fail "/usr/bin/voxlane is left after removal"
echo "package: ok ($(basename "$deb"))"
