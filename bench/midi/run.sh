#!/usr/bin/env bash
# Measures batterlark's MIDI input end to end through a real jackd (dummy
# backend, 48 kHz, real-time) and prints the tables:
#   latency   a JACK client (midiSender.c) sends note-ons at paced, jittered
#             frames (150-250 ms apart, at any frame of a period) into
#             batterlark:midi_in; the latency bench's recorder captures
#             batterlark's output. Each note's latency is the first frame of
#             its sound minus the frame it was sent at, both on the JACK
#             clock. At 64 and 256 frames a period; idle and busy (three
#             CPU-bound workers per core, as the latency bench loads it); with
#             real-time privilege (root) and without it (CAP_SYS_NICE
#             dropped, RLIMIT_RTPRIO 0, RealtimeKit running, as the latency
#             bench's user rows); and Hydrogen's JACK MIDI input (its GUI
#             under Xvfb, its default kit's stick on note 37) as the peer in
#             the same run
#   velocity  velocities 1..127 on six instruments of one kit, each with its
#             own velocitycurve and velocityfloor: the captured peak against
#             the curve's dB
#   pedal     a hi-hat of three instruments on one pad note with pedal
#             ranges, and a pedalnote instrument: CC 4 set to each range and
#             its edges, then the pad note; the sample that sounded, told by
#             its length in the capture
# The ALSA sequencer path needs /dev/snd/seq; without one the bench says so.
#
# Usage: bench/midi/run.sh [PART...]   (default: latency velocity pedal)
# Environment: NOTES     notes per latency run (default 200)
#              PERIODS   JACK periods of the latency runs (default "64 256")
#              BUILD     build directory, relative to the tree (build-midi)
#              JOBS      parallel build jobs (default 6)
#              CPU       the core that jackd, the clients and the program share
#                        (default: the last one)
#              LOAD_CPUS the cores the busy runs load (default: all)
#              KEEP      1: keep the recordings and logs, and say where
# Figures only: nothing here fails on a time. Needs root (or sudo) for
# apt-get, and root for RealtimeKit and the dropped-privilege runs.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
midi=$root/bench/midi
# The latency bench's rig (rig.sh, jack.sh) reads its own files from here.
here=$root/bench/latency
build=$root/${BUILD:-build-midi}
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(latency velocity pedal)
notes=${NOTES:-200}
read -ra periods <<<"${PERIODS:-64 256}"
rate=48000
cores=$(nproc)
cpu=${CPU:-$((cores - 1))}
load_cpus=${LOAD_CPUS:-0-$((cores - 1))}
auto_period_ms=125 # the fixtures' auto-play click, which these runs leave unplayed
python=/usr/bin/python3

for part in "${parts[@]}"; do
  case $part in latency | velocity | pedal) ;; *) echo "unknown part $part" >&2; exit 2 ;; esac
done

. "$root/bench/prepare.sh"
install_for_bench jackd2 libjack-jackd2-dev libasound2-plugins libx11-dev libxtst-dev xvfb python3 python3-numpy \
  stress-ng util-linux dbus polkitd rtkit hydrogen hydrogen-data x11-utils
build_for_bench midi "$build/project" \
  bash -c 'cmake -S "$1" -B "$2" && cmake --build "$2" -j "${JOBS:-6}"' _ "$midi" "$build/tools"
batterlark=$build/project/batterlark/batterlark
tools=$build/tools/latency
sender=$build/tools/midiSender

source "$here/rig.sh"
source "$here/jack.sh"
open_rig midi-bench
"$python" "$midi/measure.py" samples "$work/samples" "$rate"

# The 1-minute load average, taken as a run ends, when it has followed the
# run's own load for most of a minute.
load_now() { cut -d' ' -f1 /proc/loadavg; }

# Adds what the bench's runs record beside the latency bench's meta.
describe_midi() {
  local dir=$1 name=$2 program_name=$3 privilege=$4 busy=$5 period=$6 load=$7
  describe "$dir" "$name" jack "$privilege" "$busy"
  sed -i "s/}\$/, \"program\": \"$program_name\", \"period\": $period, \"load\": \"$load\"}/" "$dir/meta.json"
}

# Sends the plan into the port and waits until every event went out and the
# last one's sound is recorded.
send_plan() {
  local dir=$1 plan=$2 target=$3
  mkdir -p "$dir/sender"
  on_rig_core "$sender" send "$plan" "$dir/sender" 2>"$dir/sender/log"
  wait_for_file "$dir/sender/ready" "the MIDI sender"
  jack_connect send:out "$target" || { echo "cannot connect the sender to $target" >&2; exit 1; }
  local seconds
  seconds=$(awk -v rate="$rate" '{ frames += $1 } END { print int(frames / rate) + 30 }' "$plan")
  for _ in $(seq $((seconds * 10))); do [ -e "$dir/sender/done" ] && break; sleep 0.1; done
  [ -e "$dir/sender/done" ] || { echo "the sender did not finish: $(cat "$dir/sender/log")" >&2; exit 1; }
  sleep 0.5
}

# One run of batterlark on the kit of KIND with the plan of KIND; analysed
# by measure.py as KIND.
run_batterlark() {
  local name=$1 kind=$2 period=$3 privilege=$4 busy=$5
  local dir
  begin_run "$name"
  rm -rf "$dir" && mkdir -p "$dir"
  "$python" "$midi/measure.py" kit "$kind" "$work/samples" >"$dir/kit.ini"
  "$python" "$midi/measure.py" plan "$kind" "$rate" 38 "$notes" >"$dir/plan.txt"
  start_jack "$dir" "$rate" "$period"
  launch "$dir" "$dir/kit.ini" jack "$privilege"
  send_plan "$dir" "$dir/plan.txt" batterlark:midi_in
  local load
  load=$(load_now)
  close_program "$dir"
  stop_rig
  describe_midi "$dir" "$name" batterlark "$privilege" "$busy" "$period" "$load"
  "$python" "$midi/measure.py" "$kind" "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

# Hydrogen's JACK MIDI input port, once it is there.
hydrogen_midi_port() {
  local port
  for _ in $(seq 100); do
    port=$(jack_lsp -t | paste - - | awk '/midi/ && tolower($1) ~ /hydrogen/ && !/playback|capture/ { print $1 }' |
      grep -i -E 'rx|in' | head -1) && [ -n "$port" ] && { echo "$port"; return; }
    sleep 0.1
  done
  return 1
}

run_hydrogen_midi() {
  local name=$1 period=$2 busy=$3
  local dir load port
  begin_run "$name"
  rm -rf "$dir" && mkdir -p "$dir"
  # Its default kit (GMRockKit) maps note 36 on to its instruments in order:
  # 37 is its stick, as short a sound as our click.
  "$python" "$midi/measure.py" plan latency "$rate" 37 "$notes" >"$dir/plan.txt"
  start_jack "$dir" "$rate" "$period"
  hydrogen_midi_driver=JACK-MIDI launch_hydrogen "$dir"
  port=$(hydrogen_midi_port) || { echo "Hydrogen has no JACK MIDI input: $(jack_lsp)" >&2; exit 1; }
  send_plan "$dir" "$dir/plan.txt" "$port"
  load=$(load_now)
  stop_rig
  end_pids "$program"
  program=
  describe_midi "$dir" "$name" hydrogen root "$busy" "$period" "$load"
  # Its stick rings on at a low level into the next note: a hit starts where
  # it first passes -40 dB, as on the latency bench.
  sed -i 's/}$/, "onset_level": 0.01}/' "$dir/meta.json"
  "$python" "$midi/measure.py" latency "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

bench_latency() {
  local period
  for busy in false true; do
    [ "$busy" = false ] || start_load
    local state=idle
    [ "$busy" = false ] || state=busy
    for period in "${periods[@]}"; do
      run_batterlark "batterlark, $period frames, root, $state" latency "$period" root "$busy"
      run_batterlark "batterlark, $period frames, user, $state" latency "$period" user "$busy"
      run_hydrogen_midi "Hydrogen, $period frames, $state" "$period" "$busy"
    done
    [ "$busy" = false ] || stop_load
  done
}

results=()
for part in "${parts[@]}"; do
  case $part in
    latency) bench_latency ;;
    velocity) run_batterlark "velocity curves" velocity 64 root false ;;
    pedal) run_batterlark "hi-hat pedal" pedal 64 root false ;;
  esac
done

echo "Machine: $cores cores; jackd -d dummy -r $rate, real-time (-P 70); jackd, the recorder, the sender and the" \
  "program on core $cpu; busy: stress-ng, three matrixprod workers per core on cores $load_cpus."
if [ -e /dev/snd/seq ]; then
  echo "ALSA sequencer: /dev/snd/seq exists, but this bench measures the JACK MIDI path only."
else
  echo "ALSA sequencer: not measured: this machine has no /dev/snd/seq (the kernel's snd-seq is not loaded)."
fi
echo
"$python" "$midi/measure.py" table "${results[@]}"
