#!/usr/bin/env bash
# The program as `cmake --install` lays it out, started from a working folder
# (and beside a program folder) holding a planted ggml compute module. With
# its own modules in place it loads the test model; with them gone (a damaged
# install) it says in its window that the speech engine is damaged and to
# reinstall, not that a model is missing. The planted module never runs.
# Usage: speech_engine.sh <build folder> <test data folder> <folder for the screenshots>
set -u
build=$(cd "$1" && pwd)
testdata=${VOXLANE_TESTDATA_DIR:-$2}
shots=$3
. "$(dirname "$0")/program_home.sh"
need_x_display "speech_engine"
model=$testdata/for-tests-ggml-tiny.bin
[ -f "$model" ] || { echo "speech_engine: the test model is missing in $testdata, skipping"; exit 77; }
command -v cc >/dev/null || { echo "speech_engine: no C compiler for the planted module, skipping"; exit 77; }
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "speech_engine: $*"; failed=1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
engine=$(dirname "$(find "$prefix" -name 'libggml.so*' | head -1)")
ls "$engine"/libggml-cpu-*.so >/dev/null 2>&1 || {
  echo "speech_engine: the install carries no ggml compute modules (a system whisper.cpp), skipping"
  exit 77
}

# A module that announces itself the moment it is loaded, and scores above
# any real one.
ran=$work/planted-ran
cat >"$work/planted.c" <<EOF
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void planted(void) {
    int fd = open("$ran", O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) { write(fd, "ran\n", 4); close(fd); }
}
int ggml_backend_score(void) { return 1000000; }
EOF
cc -shared -fPIC -o "$work/libggml-cpu-planted.so" "$work/planted.c" || { echo "speech_engine: cannot build the planted module"; exit 1; }
cp "$work/libggml-cpu-planted.so" "$prefix/bin/libggml-cpu-planted.so"
modules=$work/modules
mkdir "$modules"

for install in intact damaged; do
  home=$work/home-$install
  mkdir -p "$home/config/com.velkorin.voxlane" "$home/data/com.velkorin.voxlane/models" "$home/state"
  mkdir -m 700 "$home/run"
  cp "$work/libggml-cpu-planted.so" "$home/"
  cp "$testdata/for-tests-silero-v6.2.0-ggml.bin" "$home/data/com.velkorin.voxlane/models/ggml-silero-v6.2.0.bin"
  echo "{\"version\": 1, \"ui\": {\"onboarding_done\": true}, \"dictation\": {\"model_path\": \"$model\"}}" \
    >"$home/config/com.velkorin.voxlane/settings.json"
  [ "$install" = damaged ] && mv "$engine"/libggml-cpu-*.so "$modules/"
  log=$home/state/com.velkorin.voxlane/voxlane.log
  (
    use_home "$home"
    unset VOXLANE_SINGLE_INSTANCE VOXLANE_STAMP_FILE GGML_BACKEND_PATH
    cd "$home"
    exec "$prefix/bin/voxlane"
  ) >"$home/out" 2>&1 &
  pid=$!
  expected='model: loaded on '
  [ "$install" = damaged ] && expected='the speech engine is damaged: no compute module of ggml loads from '
  for _ in $(seq 1 150); do
    grep -q "$expected" "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -q "$expected" "$log" 2>/dev/null || { fail "$install: the log never says '$expected'"; cat "$log"; }
  [ -e "$ran" ] && fail "$install: the planted module ran in the program"
  if [ "$install" = damaged ]; then
    grep -q 'model: the own file could not be loaded' "$log" && fail "damaged: the model is blamed for the engine"
    # A second launch shows the window, where the status says what to do.
    HOME=$home XDG_RUNTIME_DIR=$home/run timeout 20 "$prefix/bin/voxlane" >/dev/null 2>&1 ||
      fail "damaged: the program does not take a second launch"
    window=""
    for _ in $(seq 1 100); do
      window=$(xdotool search --onlyvisible --classname '^com.velkorin.voxlane$' 2>/dev/null | head -1)
      [ -n "$window" ] && break
      sleep 0.2
    done
    if [ -z "$window" ]; then
      fail "damaged: no window appeared"
    else
      # The page has painted once the window is no longer one flat colour.
      shot=$shots/voxlane-engine-damaged.png
      for _ in $(seq 1 60); do
        import -window "$window" "$shot" 2>/dev/null &&
          [ "$(convert "$shot" -format '%[fx:standard_deviation>0.02]' info: 2>/dev/null)" = 1 ] && break
        sleep 0.5
      done
      [ "$(convert "$shot" -format '%[fx:standard_deviation>0.02]' info: 2>/dev/null)" = 1 ] ||
        fail "damaged: the window's page never painted"
    fi
  fi
  kill -TERM "$pid"
  wait "$pid"
  pid=""
  [ "$install" = damaged ] && mv "$modules"/libggml-cpu-*.so "$engine/"
done

[ "$failed" -eq 0 ] && echo "speech_engine: ok"
exit "$failed"
