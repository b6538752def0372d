#!/usr/bin/env bash
# Measures batterlark's latency end to end through ALSA on a machine without
# a sound card, on each of three sound paths, and prints one table:
#   direct      ALSA's jack plugin into a JACK server with the dummy backend
#               (a clock-driven sound card): as root and idle, without
#               real-time privilege (RealtimeKit running, and not), with
#               three CPU-bound workers per core, and the server stopped
#               mid-stream and started again
#   pipewire    ALSA's default device through PipeWire's ALSA plugin into a
#               private PipeWire graph (timer-driven dummy driver, 48 kHz,
#               quantum 1024, min 32, max 2048), also with a minimum quantum
#               of 1024, and the first hit after 2 s of silence while another
#               client keeps the graph running
#   pipewire-native
#               our PipeWire driver (digi_card = PWST) into the same private
#               graph, asking for quanta of 32 and 64 (pipewire_latency), also
#               with a minimum quantum of 1024, the first hit after 2 s of
#               silence while another client keeps the graph running, the
#               first hit after the stream was made inactive (pipewire_idle
#               of 2 s; with the graph kept running, and not) with the idle
#               CPU meanwhile, the daemon killed while auto-play sounds and
#               started again, and the tone with three CPU-bound workers per
#               core
#   pulseaudio  ALSA's default device through the pulse plugin into a private
#               PulseAudio server whose JACK sink feeds the recorder
#   stock       the library's own ALSA driver, with its defaults and at 448 x 2,
#               on the direct path (not part of the default run)
#   jack        our JACK driver into jackd and through pw-jack into PipeWire, at
#               64 and 32 frames, beside our ALSA driver on the direct path and
#               Hydrogen's JACK output (bench/latency/jack.sh; not part of the
#               default run)
# In every case a recorder (a JACK client, through PipeWire's JACK library on
# the PipeWire path) stamps every period of the graph with CLOCK_MONOTONIC.
# Batterlark runs under Xvfb with a measurement kit: a click on Z (left
# channel) and an auto-play click (right channel) that A starts. Key presses
# are XTest events stamped with CLOCK_MONOTONIC; an LD_PRELOAD shim stamps
# every play_sample call. Dropouts are counted in a continuous tone.
#
# Usage: bench/latency/run.sh [PATH...]    (default: direct pipewire pulseaudio)
# Environment: PRESSES      key presses per run (default 100)
#              FIRST_HITS   presses after 2 s of silence (default 15)
#              TONE_SECONDS length of each dropout check (default 60)
#              IDLE_SECONDS length of each idle CPU measurement (default 10)
#              JOBS         parallel jobs of the build (default: every core)
#              BUILD        build directory, relative to the tree (build-latency)
#              CPU          the core that the servers, the recorder and the
#                           program share (default: the last one)
#              LOAD_CPUS    the cores the busy runs load, three workers per core
#                           (default: all; the rig's core should be among them)
#              SOUND_LINES  further lines for the program's [sound] settings,
#                           with \n between lines, to try a setting on every run
#              KEEP         1: keep the recordings and logs, and say where
#              TMPDIR       where the scratch directory goes (default /tmp)
# Figures only: nothing here fails on a time. Needs root or sudo for apt-get,
# and root for the RealtimeKit service and the dropped-privilege runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/latency
build=$root/${BUILD:-build-latency}
paths=("$@")
[ ${#paths[@]} -gt 0 ] || paths=(direct pipewire pulseaudio)
presses=${PRESSES:-100}
first_hits=${FIRST_HITS:-15}
tone_seconds=${TONE_SECONDS:-60}
idle_seconds=${IDLE_SECONDS:-10}
cores=$(nproc)
jobs=${JOBS:-$cores}
cpu=${CPU:-$((cores - 1))}
load_cpus=${LOAD_CPUS:-0-$((cores - 1))}
auto_period_ms=125
# Debian's own interpreter, which has the python3-numpy package.
python=/usr/bin/python3

for path in "${paths[@]}"; do
  case $path in direct | pipewire | pipewire-native | pulseaudio | stock | jack) ;; *) echo "unknown path $path" >&2; exit 2 ;; esac
done

install_packages() {
  local wanted=(g++ cmake pkg-config liballegro4-dev libasound2-dev jackd2 libasound2-plugins libjack-jackd2-dev
    libx11-dev libxtst-dev xvfb python3 python3-numpy stress-ng util-linux dbus polkitd rtkit)
  local path
  for path in "${paths[@]}"; do
    case $path in
      pipewire | pipewire-native) wanted+=(pipewire pipewire-bin pipewire-jack libpipewire-0.3-dev) ;;
      pulseaudio) wanted+=(pulseaudio pulseaudio-module-jack) ;;
      jack) wanted+=(pipewire pipewire-bin pipewire-jack libpipewire-0.3-dev hydrogen x11-utils) ;;
    esac
  done
  local missing=() package
  for package in "${wanted[@]}"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

build_all() {
  cmake -S "$root" -B "$build/project" -DBATTERLARK_TESTS=OFF >"$build/build.log" 2>&1 &&
    cmake --build "$build/project" -j "$jobs" --target batterlark >>"$build/build.log" 2>&1 &&
    cmake -S "$here" -B "$build/tools" >>"$build/build.log" 2>&1 &&
    cmake --build "$build/tools" -j "$jobs" >>"$build/build.log" 2>&1
}

install_packages
mkdir -p "$build"
build_all || { echo "build failed, see $build/build.log" >&2; exit 1; }
batterlark=$build/project/batterlark/batterlark
tools=$build/tools

source "$here/rig.sh"
source "$here/jack.sh"
open_rig latency-bench

results=()
for path in "${paths[@]}"; do
  case $path in
    direct) bench_direct ;;
    pipewire) bench_pipewire ;;
    pipewire-native) bench_pipewire_native ;;
    pulseaudio) bench_pulseaudio ;;
    stock) bench_stock ;;
    jack) bench_jack ;;
  esac
done

"$python" "$here/analyse.py" table "$cores" "$load_cpus" "${results[@]}"
