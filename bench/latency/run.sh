#!/usr/bin/env bash
# Measures batterlark's latency end to end through ALSA, on a machine without
# a sound card, and prints one table for three set-ups side by side:
#   stock-default  the library's own ALSA driver with its defaults (1024 x 5)
#                  and the library's own X input tick
#   stock-448x2    the same driver at its best setting, 448 x 2
#   ours           our driver (alsa_stream_period x alsa_stream_periods, by
#                  default 64 x 2) and X input taken at every pass
# then checks our driver for underruns with every core busy.
#
# The rig: a JACK server with the dummy backend (a clock-driven sound card),
# ALSA's jack plugin as the program's device, and a recorder client that
# stamps every JACK period with CLOCK_MONOTONIC. Batterlark runs under Xvfb
# with a measurement kit: a click on Z (left channel) and an auto-play click
# (right channel) that A starts. Key presses are XTest events stamped with
# CLOCK_MONOTONIC; an LD_PRELOAD shim stamps every play_sample call.
#
# Usage: bench/latency/run.sh [PRESSES]     (default 100)
# Environment: BUILD     build directory, relative to the tree (build-latency)
#              CPU       the core that jackd, the recorder and the program
#                        share (default: the last one)
#              CONFIGS   set-ups to measure (default: all three)
#              LOAD_SECONDS  length of the underrun check (default 60; 0: none)
#              KEEP      1: keep the recordings and logs, and say where
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/latency
build=$root/${BUILD:-build-latency}
presses=${1:-100}
cores=$(nproc)
cpu=${CPU:-$((cores - 1))}
configs=(${CONFIGS:-stock-default stock-448x2 ours})
load_seconds=${LOAD_SECONDS:-60}
auto_period_ms=200
# Debian's own interpreter, which has the python3-numpy package.
python=/usr/bin/python3

install_packages() {
  local wanted=(g++ cmake pkg-config liballegro4-dev libasound2-dev jackd2 libasound2-plugins libjack-jackd2-dev
    libx11-dev libxtst-dev xvfb python3 python3-numpy)
  local missing=()
  for package in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_all() {
  cmake -S "$root" -B "$build/project" -DBATTERLARK_TESTS=OFF >"$build.log" 2>&1 &&
    cmake --build "$build/project" -j "$cores" --target batterlark >>"$build.log" 2>&1 &&
    cmake -S "$here" -B "$build/tools" >>"$build.log" 2>&1 &&
    cmake --build "$build/tools" -j "$cores" >>"$build.log" 2>&1
}

install_packages
mkdir -p "$build"
build_all || { echo "build failed, see $build.log"; exit 1; }
batterlark=$build/project/batterlark/batterlark
tools=$build/tools

work=$(mktemp -d /tmp/latency-bench.XXXXXX)
pids=()  # the rig of the set-up being measured
busy=()  # the load of the underrun check
xvfb=
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
finish() {
  stop_load
  stop_all
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" = 1 ]; then echo "recordings kept in $work" >&2; else rm -rf "$work"; fi
}
trap finish EXIT

# Starts a command in the background on the shared core and remembers it.
start() {
  taskset -c "$cpu" "$@" &
  pids+=($!)
}

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# The program's working directory: clicks in every bank slot, so that no
# sample is missing (a missing one would stop the start-up with a message box).
mkdir -p "$work/run/kits"
"$python" "$here/analyse.py" bank "$work/run/sounds" $(cd "$root/data/sounds" && ls *.WAV | sed 's/\.WAV$//')
"$python" "$here/analyse.py" tone "$work/run/sounds/WHISTLE1.WAV" 10
cat >"$work/presses.ini" <<EOF
name=latency bench
instruments=2
[instrument1]
key=Z
sound=METCLICK
volume=255
pan=0
[instrument2]
key=A
sound=SQRCLICK
auto=$auto_period_ms
autoactive=false
volume=255
pan=255
EOF
# A 10 s tone every 5 s: the repeats overlap so far that the sound stops
# only if the device runs dry, however late a busy machine lets the main
# loop start the next one.
cat >"$work/load.ini" <<EOF
name=underrun check
instruments=1
[instrument1]
key=F12
sound=WHISTLE1
auto=5000
volume=255
pan=255
EOF

cat >"$work/rig.conf" <<EOF
pcm.rigjack {
  type jack
  playback_ports {
    0 rec:in_1
    1 rec:in_2
  }
}
pcm.rig {
  type plug
  slave.pcm "rigjack"
}
EOF

settings_for() {
  echo "[sound]"
  echo "sound_freq = 44100"
  echo "alsa_device = rig"
  case $1 in
    stock-default) echo "digi_card = ALSA" ;;
    stock-448x2) printf 'digi_card = ALSA\nalsa_fragsize = 448\nalsa_numfrags = 2\n' ;;
    ours) ;;
    *) echo "unknown set-up $1" >&2; exit 1 ;;
  esac
}

# Brings up jackd, the recorder and batterlark for one set-up, in $dir.
start_rig() {
  local config=$1 kit=$2
  dir=$work/$config-$(basename "$kit" .ini)
  mkdir -p "$dir/home"
  settings_for "$config" >"$dir/home/allegro.cfg"
  cp "$kit" "$work/run/kits/default.ini"
  : >"$dir/plays.txt"

  local server=latency$$
  export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=$server
  start jackd -n "$server" -d dummy -r 44100 -p 64 -C 0 -P 2 >"$dir/jackd.log" 2>&1
  jack_wait -w -t 10 -s "$server" >/dev/null || { echo "jackd did not start: $(cat "$dir/jackd.log")"; exit 1; }
  start "$tools/jackRecorder" rec "$dir"
  for _ in $(seq 100); do [ -e "$dir/ready" ] && break; sleep 0.1; done
  [ -e "$dir/ready" ] || { echo "the recorder did not start"; exit 1; }

  local no_pump=0
  [ "$config" = ours ] || no_pump=1
  (cd "$work/run" && HOME="$dir/home" ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/rig.conf" \
    LD_PRELOAD="$tools/libplayStamp.so" PLAYSTAMP_FILE="$dir/plays.txt" PLAYSTAMP_NO_PUMP=$no_pump \
    exec taskset -c "$cpu" "$batterlark") >"$dir/batterlark.log" 2>&1 &
  program=$!
  pids+=($program)
  "$tools/keyStamper" wait Batterlark 10
  # Let the device queue fill before anything is measured.
  sleep 1.5
  local driver=false
  grep -qx alsa-stream /proc/"$program"/task/*/comm 2>/dev/null && driver=true
  printf '{"name": "%s", "auto_period_ms": %d, "our_driver": %s}\n' "$config" "$auto_period_ms" "$driver" >"$dir/meta.json"
  if [ "$config" = ours ] && [ "$driver" != true ]; then echo "$config: our driver is not the one in use"; exit 1; fi
  if [ "$config" != ours ] && [ "$driver" = true ]; then echo "$config: our driver is in use"; exit 1; fi
}

stop_rig() {
  "$tools/keyStamper" close Batterlark >/dev/null
  for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  stop_all
  unset JACK_NO_START_SERVER JACK_DEFAULT_SERVER
}

results=()
for config in "${configs[@]}"; do
  echo "measuring $config ..." >&2
  start_rig "$config" "$work/presses.ini"
  "$python" "$here/analyse.py" cpu "$program" 10 >"$dir/idle.json"
  "$tools/keyStamper" press Batterlark a 1 0 0 60 >/dev/null
  "$tools/keyStamper" press Batterlark z "$presses" 150 400 60 >"$dir/keys.txt"
  stop_rig
  "$python" "$here/analyse.py" presses "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
done

if [ "$load_seconds" -gt 0 ]; then
  echo "underrun check, $load_seconds s with every core busy ..." >&2
  start_rig ours "$work/load.ini"
  for _ in $(seq "$cores"); do
    (while :; do :; done) &
    busy+=($!)
  done
  sleep "$load_seconds"
  stop_load
  stop_rig
  "$python" "$here/analyse.py" load "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
fi

"$python" "$here/analyse.py" table "$cores" "${results[@]}"
