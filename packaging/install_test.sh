#!/usr/bin/env bash
# The Debian package on this machine, as a user gets it: builds it with cpack,
# checks it with lintian, installs it with apt-get, decodes speech with its
# speech engine under emulated older CPUs, starts the installed program the
# way its launcher does on the test display, and checks its window, launcher,
# log, speech engine and the autostart entry it writes. Removes the package
# again. Root only: it changes the system's packages.
# Usage: install_test.sh <build folder> <test data folder> <ON if built with whisper.cpp>
#                        [<engine check program>]
set -u
build=$1
testdata=${VOXLANE_TESTDATA_DIR:-$2}
with_whisper=$3
decode_check=${4:-}
app=com.velkorin.voxlane

skip() { echo "package: $*, skipping"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in apt-get dpkg-shlibdeps cpack lintian qemu-x86_64 xdotool xprop import desktop-file-validate appstreamcli \
            readelf gio; do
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

echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB," \
  "installed $(dpkg-deb -f "$deb" Installed-Size) KiB"

# The distribution's checks: no error. The whole report is shown, warnings too.
lintian --fail-on error --display-info "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
if [ -s "$work/lintian.log" ]; then
  sed 's/^/package: lintian: /' "$work/lintian.log"
else
  echo "package: lintian: no remarks"
fi
[ "$lintian_status" -eq 0 ] || fail "lintian finds errors in the package"
grep -E 'hardening-.*(usr/bin/voxlane|voxlane-webkit\.so)' "$work/lintian.log" && fail "lintian finds our code unhardened"
# Private libraries need no ldconfig: the package has no install scripts for it.
for script in postinst postrm; do
  dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 && fail "the package has a $script script"
done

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
# The licences, the changelog and the manual page; the key store the
# history's key needs.
for file in /usr/share/doc/voxlane/copyright /usr/share/doc/voxlane/changelog.gz /usr/share/man/man1/voxlane.1.gz; do
  dpkg -L voxlane | grep -qx "$file" || fail "the package lacks $file"
done
# Code compiled into the program: JSON for Modern C++, and Eigen under the
# MPL, which asks that its source be named.
for notice in 'Niels Lohmann' 'License: MPL-2.0' 'Mark Borgerding' 'apt-get source eigen3'; do
  grep -q "$notice" /usr/share/doc/voxlane/copyright || fail "the copyright file lacks '$notice'"
done
# The hardening Debian's own packages get, in the program and the web view's
# module: a stack protector, checked libc calls, read-only relocations
# bound at start, and a position-independent program.
webkit_module=$(dpkg -L voxlane | grep '/voxlane-webkit\.so$')
[ -n "$webkit_module" ] || fail "the package has no web view module"
for binary in /usr/bin/voxlane "$webkit_module"; do
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "$binary has no read-only relocations (relro)"
  readelf -dW "$binary" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW' || fail "$binary binds its symbols late (no bind-now)"
  readelf -sW --dyn-syms "$binary" | grep -q '__stack_chk_fail' || fail "$binary has no stack protector"
  readelf -sW --dyn-syms "$binary" | grep -Eq '__[a-z_]+_chk(@|$| )' || fail "$binary calls no checked libc functions (fortify)"
done
readelf -hW /usr/bin/voxlane | grep -q 'Type:.*DYN' || fail "/usr/bin/voxlane is not position-independent"
recommends=$(dpkg-query -W -f='${Recommends}' voxlane)
[[ "$recommends" == *gnome-keyring* ]] || fail "the package recommends no Secret Service provider: '$recommends'"
engine=""
if ldd /usr/bin/voxlane | grep -q 'libwhisper'; then
  engine=$(dirname "$(ldd /usr/bin/voxlane | awk '/libwhisper/ { print $3 }')")
fi
if [ -n "$engine" ] && dpkg -S "$engine/libwhisper.so.1" 2>/dev/null | grep -q '^voxlane:'; then
  # A carried whisper.cpp: its licence comes along, its ggml picks its CPU
  # code at run time, and its libraries are stripped.
  grep -q 'The ggml authors' /usr/share/doc/voxlane/copyright || fail "the copyright file lacks whisper.cpp's notice"
  grep -q 'Jeffrey Quesnelle and Bowen Peng' /usr/share/doc/voxlane/copyright ||
    fail "the copyright file lacks the holders of ggml's YaRN code"
  ls "$engine"/libggml-cpu-*.so >/dev/null 2>&1 || fail "no CPU variants of ggml beside $engine/libggml.so"
  [ ! -e "$engine/libggml-cpu.so" ] || fail "the package carries a ggml built for one CPU"
  for library in $(dpkg -L voxlane | grep "^$engine/lib.*\.so"); do
    [ -L "$library" ] && continue
    file -L "$library" | grep -q ', stripped' || fail "$library is not stripped"
  done
fi

desktop-file-validate /usr/share/applications/$app.desktop || fail "the launcher does not validate"
appstreamcli validate --no-net /usr/share/metainfo/$app.metainfo.xml >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "the metadata does not validate"; }

# The installed speech engine on CPUs older than this one, emulated: Haswell
# (AVX2) and Nehalem (no AVX). A ggml built for a newer CPU dies with SIGILL.
if [ -n "$engine" ] && [ -n "$decode_check" ]; then
  LD_LIBRARY_PATH=$engine ldd "$decode_check" | grep -q "=> $engine/libwhisper" ||
    fail "the engine check does not use the installed $engine/libwhisper"
  for cpu in Haswell Nehalem; do
    mkdir -p "$work/decode-$cpu"
    started=$(date +%s)
    (cd "$work/decode-$cpu" && LD_LIBRARY_PATH=$engine timeout 900 qemu-x86_64 -cpu "$cpu" "$decode_check" \
      "$testdata" "$work/decode-$cpu") >"$work/decode-$cpu.log" 2>&1
    status=$?
    sed "s/^/package: $cpu: /" "$work/decode-$cpu.log"
    [ "$status" -eq 77 ] && skip "the engine check's test data is missing"
    [ "$status" -eq 0 ] || fail "the installed engine did not decode the sentence under qemu -cpu $cpu (status $status)"
    echo "package: $cpu: $(($(date +%s) - started)) s in all under qemu"
  done
fi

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
autostart=$home/config/autostart/$app.desktop
grep -qx 'Exec="/usr/bin/voxlane"' "$autostart" 2>/dev/null ||
  fail "the autostart entry does not name the installed program: $(cat "$autostart" 2>&1)"
grep -qx 'TryExec=/usr/bin/voxlane' "$autostart" || fail "the autostart entry has no TryExec: $(cat "$autostart")"
desktop-file-validate "$autostart" || fail "the autostart entry does not validate"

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
# The user's autostart entry outlives the package; its TryExec makes a login
# skip it rather than start a program that is gone.
if gio launch "$autostart" >"$work/launch.log" 2>&1; then
  fail "the autostart entry still launches after the purge: $(cat "$work/launch.log")"
fi
echo "package: ok ($(basename "$deb"))"
