# The latency bench's rigs and runs, sourced by run.sh (which sets root,
# here, tools, batterlark, python, cpu, cores, load_cpus, the counts,
# and collects each run's result file in results; open_rig sets work).
#
# Every process started here is remembered by its id and ended by it; every
# wait has a limit.

rig=()      # servers, recorder and linker of the run being measured
load=()     # the CPU-bound workers of a busy run
services=() # the private system bus, polkit and RealtimeKit
xvfb=
program=
server=     # the sound server of the run: its CPU is measured with the program's
pipewire_latency=64/48000 # what our PipeWire driver asks the graph for
pipewire_idle=            # its idle time in whole seconds (empty: its default)
pipewire_runtime=         # the daemon's runtime directory (empty: the run's)

end_pids() {
  local pid
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
stop_rig() {
  end_pids "${rig[@]}"
  rig=()
  server=
  unset JACK_NO_START_SERVER JACK_DEFAULT_SERVER XDG_RUNTIME_DIR PIPEWIRE_RUNTIME_DIR PULSE_RUNTIME_PATH \
    PULSE_STATE_PATH PULSE_SERVER
}
stop_load() { end_pids "${load[@]}"; load=(); }
finish() {
  [ -z "$program" ] || end_pids "$program"
  stop_load
  stop_rig
  end_pids "${services[@]}"
  [ -z "$xvfb" ] || end_pids "$xvfb"
  if [ "${KEEP:-0}" = 1 ]; then echo "recordings kept in $work" >&2; else rm -rf "$work"; fi
}

# Starts a command in the background on the rig's core and remembers it.
on_rig_core() {
  taskset -c "$cpu" "$@" &
  rig+=($!)
}

wait_for_file() {
  local file=$1 what=$2
  for _ in $(seq 100); do [ -e "$file" ] && return; sleep 0.1; done
  echo "$what did not start" >&2
  exit 1
}

# A run's directory: its name without spaces or punctuation, which some
# servers' module arguments cannot hold.
run_dir() { echo "$work/$(echo "$1" | tr -cs 'A-Za-z0-9\n' '-')"; }

monotonic_ns() { "$python" -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))'; }

# The bench's scratch directory (work, named PREFIX.XXXXXX), cleaned up by
# finish on exit, the X server and the fixtures.
open_rig() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  # The services' own users (messagebus, polkitd, rtkit) reach the private bus.
  chmod 755 "$work"
  trap finish EXIT
  start_xvfb
  make_fixtures
}

start_xvfb() {
  # The X server shares the loaded cores, as a desktop's does.
  taskset -c "$load_cpus" Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  wait_for_file "$work/display" Xvfb
  for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
}

make_fixtures() {
  # The program's working directory: clicks in every bank slot, so that no
  # sample is missing (a missing one stops the start-up with a message box).
  mkdir -p "$work/run/kits"
  "$python" "$here/analyse.py" bank "$work/run/sounds" $(cd "$root/data/sounds" && ls *.WAV | sed 's/\.WAV$//')
  "$python" "$here/analyse.py" tonewav "$work/run/sounds/WHISTLE1.WAV" 10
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
  cat >"$work/tone.ini" <<EOF
name=dropout check
instruments=1
[instrument1]
key=F12
sound=WHISTLE1
auto=5000
volume=255
pan=255
EOF
  cat >"$work/jack.conf" <<EOF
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
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/pulse.conf"
}

# --- Sound servers ----------------------------------------------------------

# jackd with the dummy backend and the recorder, both on the rig's core.
start_jack() {
  local dir=$1 rate=${2:-44100} period=${3:-64}
  # One name per tree, the same from run to run: JACK's machine-wide table
  # holds eight servers, and the entry of one that was killed is freed only
  # when a server of the same name starts again.
  export JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=latency-$(echo "$root" | cksum | cut -d' ' -f1)
  # The server above the program's real-time threads, as a desktop's sound
  # server runs (PipeWire's data thread at 88), not at JACK's default of 10,
  # which is the program's mixer's own priority.
  on_rig_core jackd -n "$JACK_DEFAULT_SERVER" -R -P 70 -d dummy -r "$rate" -p "$period" -C 0 -P 2 >"$dir/jackd.log" 2>&1
  server=${rig[-1]}
  jack_wait -w -t 10 -s "$JACK_DEFAULT_SERVER" >/dev/null || { echo "jackd did not start: $(cat "$dir/jackd.log")" >&2; exit 1; }
  start_recorder "$dir"
}

start_recorder() {
  local dir=$1
  on_rig_core "$tools/jackRecorder" rec "$dir" 2>"$dir/recorder.log"
  wait_for_file "$dir/ready" "the recorder"
}

# PipeWire's ALSA plugin, kept in the bench's build directory rather than
# installed: installing it would make it the machine's own ALSA default, and
# it cannot stay installed beside the pulseaudio package.
pipewire_alsa_plugin() {
  local keep=$build/pipewire-alsa
  if [ ! -e "$keep/usr/share/alsa/alsa.conf.d/50-pipewire.conf" ]; then
    rm -rf "$keep.download" && mkdir -p "$keep.download"
    (cd "$keep.download" && apt-get download pipewire-alsa >/dev/null 2>"$keep.download/log") || { echo "cannot download pipewire-alsa" >&2; exit 1; }
    dpkg -x "$keep.download"/pipewire-alsa_*.deb "$keep"
    rm -rf "$keep.download"
  fi
  local lib
  lib=$(dirname "$(find "$keep" -name libasound_module_pcm_pipewire.so | head -1)")
  cat "$keep/usr/share/alsa/alsa.conf.d/50-pipewire.conf"
  printf 'pcm_type.pipewire { lib "%s/libasound_module_pcm_pipewire.so" }\n' "$lib"
  printf 'ctl_type.pipewire { lib "%s/libasound_module_ctl_pipewire.so" }\n' "$lib"
  cat "$keep/usr/share/alsa/alsa.conf.d/99-pipewire-default.conf"
}

# A private PipeWire daemon driven by its timer at 48 kHz, the recorder as a
# JACK client of it that neither pins the quantum nor keeps the graph running,
# and the linker that joins the program's stream to the recorder.
start_pipewire() {
  local dir=$1 min_quantum=$2
  export XDG_RUNTIME_DIR=${pipewire_runtime:-$dir/xdg}
  export PIPEWIRE_RUNTIME_DIR=$XDG_RUNTIME_DIR
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  sed "s/@MIN_QUANTUM@/$min_quantum/" "$here/pipewire.conf" >"$dir/pipewire.conf"
  on_rig_core pipewire -c "$dir/pipewire.conf" >"$dir/pipewire.log" 2>&1
  server=${rig[-1]}
  wait_for_file "$XDG_RUNTIME_DIR/pipewire-0" "the PipeWire daemon"
  PIPEWIRE_PROPS='{ node.lock-quantum = false node.always-process = false node.latency = 1024/48000 }' \
    on_rig_core pw-jack "$tools/jackRecorder" rec "$dir" 2>"$dir/recorder.log"
  wait_for_file "$dir/ready" "the recorder"
  on_rig_core "$tools/pwLink" batterlark rec >"$dir/links.log" 2>&1
}

# Another client that keeps the graph running, as a browser tab or a call
# would, without asking for a small quantum.
start_pipewire_keeper() {
  local dir=$1
  mkdir -p "$dir/keeper"
  PIPEWIRE_PROPS='{ node.lock-quantum = false node.always-process = true node.latency = 1024/48000 }' \
    on_rig_core pw-jack "$tools/jackRecorder" keeper "$dir/keeper" 2>"$dir/keeper.log"
  wait_for_file "$dir/keeper/ready" "the keeper client"
}

# jackd and the recorder as on the direct path, and a private PulseAudio
# server whose JACK sink plays into the recorder.
start_pulseaudio() {
  local dir=$1
  start_jack "$dir" 44100
  export PULSE_RUNTIME_PATH=$dir/pulse PULSE_STATE_PATH=$dir/pulse PULSE_SERVER=unix:$dir/pulse/native
  mkdir -p "$PULSE_RUNTIME_PATH" && chmod 700 "$PULSE_RUNTIME_PATH"
  cat >"$dir/pulse.pa" <<EOF
load-module module-jack-sink sink_name=rig client_name=pulse channels=2 connect=no
load-module module-native-protocol-unix socket=$dir/pulse/native auth-anonymous=1
set-default-sink rig
EOF
  HOME=$dir on_rig_core pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=no -F "$dir/pulse.pa" >"$dir/pulseaudio.log" 2>&1
  server=${rig[-1]}
  wait_for_file "$dir/pulse/native" "the PulseAudio server"
  for _ in $(seq 50); do jack_connect pulse:front-left rec:in_1 2>/dev/null && break; sleep 0.1; done
  jack_connect pulse:front-right rec:in_2 || { echo "cannot link PulseAudio's sink to the recorder" >&2; exit 1; }
}

# --- RealtimeKit, as a desktop runs it ----------------------------------------

# A system bus of the bench's own (its address is given to the program, so
# that the machine's own bus, if any, is not touched), polkit and RealtimeKit.
start_services() {
  [ ${#services[@]} -eq 0 ] || return 0
  local bus=$work/bus
  mkdir -p "$bus" && chmod 755 "$bus"
  sed -e "s|<listen>.*</listen>|<listen>unix:path=$bus/socket</listen>|" -e '/<pidfile>/d' \
    -e '/<fork\/>/d' -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    -e '\|<include ignore_missing="yes">/etc/dbus-1/system.conf</include>|d' /usr/share/dbus-1/system.conf >"$bus/system.conf"
  dbus-daemon --config-file="$bus/system.conf" --nofork --nopidfile --nosyslog >"$bus/dbus.log" 2>&1 &
  services+=($!)
  wait_for_file "$bus/socket" "the private system bus"
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$bus/socket
  /usr/lib/polkit-1/polkitd --no-debug >"$bus/polkitd.log" 2>&1 &
  services+=($!)
  /usr/libexec/rtkit-daemon --no-canary >"$bus/rtkit.log" 2>&1 &
  services+=($!)
  for _ in $(seq 50); do
    dbus-send --system --print-reply --dest=org.freedesktop.RealtimeKit1 /org/freedesktop/RealtimeKit1 \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.RealtimeKit1 string:MaxRealtimePriority \
      >"$bus/answer" 2>&1 && return 0
    sleep 0.1
  done
  echo "RealtimeKit did not answer on the private bus: $(cat "$bus"/*.log)" >&2
  exit 1
}

# --- Load -------------------------------------------------------------------

start_load() {
  local workers=$((3 * $(taskset -c "$load_cpus" nproc)))
  taskset -c "$load_cpus" stress-ng --cpu "$workers" --cpu-method matrixprod --timeout 3600 -q &
  load+=($!)
  sleep 1
}

# --- The program ------------------------------------------------------------

# Starts batterlark in $dir with the kit, for the path (direct, pipewire,
# pulseaudio, stock-default, stock-448x2) and privilege (root, user: no
# real-time privilege with RealtimeKit running, user-no-rtkit: neither).
launch() {
  local dir=$1 kit=$2 path=$3 privilege=$4
  mkdir -p "$dir/home"
  {
    echo "[sound]"
    # Through the sound servers the driver's own choice of rate, as
    # installed; the rest at the bank's rate, as before.
    case $path in pipewire | pipewire-native | pulseaudio) ;; *) echo "sound_freq = 44100" ;; esac
    # JACK_DEFAULT_SERVER names the rig's server, which the JACK driver,
    # tried first, would take: the ALSA paths name our ALSA driver.
    case $path in
      direct) printf 'alsa_device = rig\ndigi_card = ASTR\n' ;;
      pipewire | pulseaudio) echo "digi_card = ASTR" ;;
      pipewire-native)
        printf 'digi_card = PWST\npipewire_latency = %s\n' "$pipewire_latency"
        [ -z "$pipewire_idle" ] || echo "pipewire_idle = $pipewire_idle"
        ;;
      stock-default) printf 'alsa_device = rig\ndigi_card = ALSA\n' ;;
      stock-448x2) printf 'alsa_device = rig\ndigi_card = ALSA\nalsa_fragsize = 448\nalsa_numfrags = 2\n' ;;
      jack | pw-jack) echo "jack_connect = rec:in_1, rec:in_2" ;;
    esac
    # Settings to try, from the environment (lines of the [sound] section).
    [ -z "${SOUND_LINES:-}" ] || printf '%b\n' "$SOUND_LINES"
  } >"$dir/home/allegro.cfg"
  local alsa=$work/jack.conf
  case $path in
    pipewire) alsa=$work/pipewire-alsa.conf ;;
    pulseaudio) alsa=$work/pulse.conf ;;
  esac
  cp "$kit" "$work/run/kits/default.ini"
  : >"$dir/plays.txt"
  local wrapper=()
  case $privilege in
    root) ;;
    user) start_services ;;
    user-no-rtkit) ;;
    *) echo "unknown privilege $privilege" >&2; exit 2 ;;
  esac
  [ "$privilege" = root ] ||
    wrapper=(setpriv --bounding-set=-sys_nice --inh-caps=-sys_nice -- prlimit --rtprio=0 --)
  local bus=${DBUS_SYSTEM_BUS_ADDRESS:-unix:path=$work/no-bus}
  [ "$privilege" != user-no-rtkit ] || bus=unix:path=$work/no-bus
  local no_pump=0 client=()
  case $path in stock-*) no_pump=1 ;; esac
  # PipeWire's JACK library in place of JACK's, as pw-jack sets it up.
  [ "$path" != pw-jack ] || client=(pw-jack)
  (cd "$work/run" && HOME="$dir/home" ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$alsa" \
    DBUS_SYSTEM_BUS_ADDRESS="$bus" LD_PRELOAD="$tools/libplayStamp.so" PLAYSTAMP_FILE="$dir/plays.txt" \
    PLAYSTAMP_NO_PUMP=$no_pump exec taskset -c "$cpu" "${wrapper[@]}" "${client[@]}" "$batterlark") >"$dir/batterlark.log" 2>&1 &
  program=$!
  # Start-up on a busy core is slow: loading the bank competes with the load.
  "$tools/keyStamper" wait Batterlark 60 || { echo "no window: $(cat "$dir/batterlark.log")" >&2; exit 1; }
  # Let the device queue fill before anything is measured.
  sleep 1.5
  local driver=false thread=alsa-stream
  case $path in
    jack | pw-jack) thread=jack-watch ;;
    pipewire-native) thread=pipewire-watch ;;
  esac
  grep -qx "$thread" /proc/"$program"/task/*/comm 2>/dev/null && driver=true
  case $path in
    stock-*) [ "$driver" = false ] || { echo "$path: our driver is in use" >&2; exit 1; } ;;
    *) [ "$driver" = true ] || { echo "$path: our driver is not the one in use: $(cat "$dir/batterlark.log")" >&2; exit 1; } ;;
  esac
}

# Presses the close button and waits (at most 5 s) for the program to end;
# notes both times (or "hung" when it had to be killed).
close_program() {
  local dir=$1
  "$tools/keyStamper" close Batterlark >"$dir/close_asked"
  "$python" "$here/analyse.py" ended "$program" 5 >"$dir/close_ended"
  end_pids "$program"
  program=
}

describe() {
  local dir=$1 name=$2 path=$3 privilege=$4 busy=$5
  printf '{"name": "%s", "path": "%s", "privilege": "%s", "busy": %s, "auto_period_ms": %d}\n' \
    "$name" "$path" "$privilege" "$busy" "$auto_period_ms" >"$dir/meta.json"
}

# Idle CPU of the program (per thread) and of the server, with the program
# started and nothing playing.
measure_idle() {
  local dir=$1
  "$python" "$here/analyse.py" cpu "$idle_seconds" "$program" "${server:-0}" >"$dir/idle.json"
}

# --- Runs -------------------------------------------------------------------

# Starts the path's rig in $dir (the pipewire path takes a minimum quantum).
start_path() {
  local dir=$1 path=$2 min_quantum=${3:-32}
  mkdir -p "$dir"
  case $path in
    direct | stock-*) start_jack "$dir" ;;
    jack) start_jack "$dir" 44100 "$jack_period" ;;
    pw-jack) start_pipewire "$dir" 32 ;;
    pipewire | pipewire-native) start_pipewire "$dir" "$min_quantum" ;;
    pulseaudio) start_pulseaudio "$dir" ;;
  esac
}

# Sets the caller's dir for the run and says what is measured.
begin_run() {
  dir=$(run_dir "$1")
  echo "measuring $1${2:+ ($2)} ..." >&2
}

# Ends a run: the program by its close button, then the rig; writes what
# the run was and analyses it as KIND (presses, first, tone).
finish_run() {
  local dir=$1 name=$2 path=$3 privilege=$4 busy=$5 kind=$6
  close_program "$dir"
  stop_rig
  describe "$dir" "$name" "$path" "$privilege" "$busy"
  "$python" "$here/analyse.py" "$kind" "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

# Key presses at random pauses of 150-400 ms with auto-play running.
run_presses() {
  local name=$1 path=$2 privilege=$3 busy=$4 min_quantum=${5:-32}
  local dir
  begin_run "$name"
  start_path "$dir" "$path" "$min_quantum"
  # The server's own idle cost, before any program is its client.
  "$python" "$here/analyse.py" cpu "$idle_seconds" "$server" >"$dir/server_alone.json"
  launch "$dir" "$work/presses.ini" "$path" "$privilege"
  measure_idle "$dir"
  "$tools/keyStamper" press Batterlark a 1 0 0 60 >/dev/null
  "$tools/keyStamper" press Batterlark z "$presses" 150 400 60 >"$dir/keys.txt"
  finish_run "$dir" "$name" "$path" "$privilege" "$busy" presses
}

# Presses after at least 2 s of silence (no auto-play); on the PipeWire path
# with another client keeping the graph running (KEEPER: keeper, the default)
# or not (alone). With pipewire_idle set, each press comes a second after
# the idle time, when our stream has been made inactive: the first hit
# activates it again; and the idle CPU is measured with the stream inactive.
run_first_hits() {
  local name=$1 path=$2 keeper=${3:-keeper}
  local dir silence_ms=2000
  [ -z "$pipewire_idle" ] || silence_ms=$(((pipewire_idle + 1) * 1000))
  begin_run "$name"
  start_path "$dir" "$path"
  case $path:$keeper in pipewire*:keeper) start_pipewire_keeper "$dir" ;; esac
  launch "$dir" "$work/presses.ini" "$path" user
  sleep "$((silence_ms / 1000))"
  [ -z "$pipewire_idle" ] || measure_idle "$dir"
  "$tools/keyStamper" press Batterlark z "$first_hits" "$silence_ms" "$((silence_ms + 500))" 60 >"$dir/keys.txt"
  sleep 0.5
  finish_run "$dir" "$name" "$path" user false first
}

# A continuous tone for TONE_SECONDS, watched for gaps.
run_tone() {
  local name=$1 path=$2 privilege=$3 busy=$4
  local dir
  [ "$tone_seconds" -gt 0 ] || return 0
  begin_run "$name" "$tone_seconds s of tone"
  start_path "$dir" "$path"
  launch "$dir" "$work/tone.ini" "$path" "$privilege"
  sleep "$tone_seconds"
  finish_run "$dir" "$name" "$path" "$privilege" "$busy" tone
}

# The rig alone (server and recorder, no program) for as long as a tone:
# the late cycles and stalls the machine causes by itself.
run_rig_alone() {
  local name=$1 path=$2 busy=$3
  local dir
  [ "$tone_seconds" -gt 0 ] || return 0
  begin_run "$name" "$tone_seconds s"
  start_path "$dir" "$path"
  sleep "$tone_seconds"
  stop_rig
  describe "$dir" "$name" "$path" root "$busy"
  "$python" "$here/analyse.py" rig "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

# The server stopped while auto-play sounds, then started again; then
# stopped again and the close button pressed.
run_device_loss() {
  local name=$1 privilege=$2
  local dir
  begin_run "$name"
  start_path "$dir/before" direct
  launch "$dir" "$work/presses.ini" direct "$privilege"
  measure_idle "$dir"
  "$tools/keyStamper" press Batterlark a 1 0 0 60 >/dev/null
  sleep 2
  monotonic_ns >"$dir/lost_at"
  stop_rig
  sleep 0.5
  "$python" "$here/analyse.py" cpu 4 "$program" >"$dir/lost_cpu.json" &
  local measuring=$!
  "$tools/keyStamper" press Batterlark z 5 500 700 60 >"$dir/lost_keys.txt"
  wait "$measuring"
  kill -0 "$program" 2>/dev/null && echo alive >"$dir/alive_while_lost"
  start_path "$dir/after" direct
  sleep 4
  stop_rig
  sleep 1
  close_program "$dir"
  describe "$dir" "$name" direct "$privilege" false
  "$python" "$here/analyse.py" loss "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

# Our PipeWire stream with auto-play sounding while the daemon is killed,
# then started again 2 s later on the same socket (with a new recorder and
# linker, as a session manager links the stream again): the time from the
# daemon's socket being back to the first click recorded, and what the
# program printed.
run_daemon_restart() {
  local name=$1
  local dir
  begin_run "$name"
  pipewire_runtime=$dir/xdg
  start_path "$dir/before" pipewire-native
  launch "$dir" "$work/presses.ini" pipewire-native user
  measure_idle "$dir"
  "$tools/keyStamper" press Batterlark a 1 0 0 60 >/dev/null
  sleep 2
  monotonic_ns >"$dir/lost_at"
  end_pids "$server"
  stop_rig
  sleep 2
  kill -0 "$program" 2>/dev/null && echo alive >"$dir/alive_while_lost"
  # A killed daemon may leave its socket behind; the new one replaces it.
  rm -f "$pipewire_runtime/pipewire-0"
  "$python" "$here/analyse.py" appears "$pipewire_runtime/pipewire-0" 10 >"$dir/back_at" &
  local watching=$!
  start_path "$dir/after" pipewire-native
  wait "$watching"
  sleep 4
  close_program "$dir"
  stop_rig
  pipewire_runtime=
  describe "$dir" "$name" pipewire-native user false
  "$python" "$here/analyse.py" restart "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

bench_direct() {
  run_presses "direct, root, idle" direct root false
  run_presses "direct, user, idle" direct user false
  run_device_loss "direct, user, server lost and back" user
  start_load
  run_presses "direct, root, busy" direct root true
  run_presses "direct, user, busy" direct user true
  run_tone "direct, user, busy: tone" direct user true
  run_presses "direct, user without RealtimeKit, busy" direct user-no-rtkit true
  run_tone "direct, user without RealtimeKit, busy: tone" direct user-no-rtkit true
  stop_load
}

bench_pipewire() {
  pipewire_alsa_plugin >"$work/pipewire-alsa.conf"
  run_presses "PipeWire" pipewire user false
  run_first_hits "PipeWire, first hit after 2 s" pipewire
  run_presses "PipeWire, min-quantum 1024" pipewire user false 1024
  run_tone "PipeWire: tone" pipewire user false
}

# Our own stream in the graph: the quantum is the one it asks for, or the
# graph's minimum where that is longer.
bench_pipewire_native() {
  local frames
  for frames in 32 64; do
    pipewire_latency=$frames/48000
    run_presses "PipeWire native, $frames frames" pipewire-native user false
  done
  pipewire_latency=64/48000
  run_first_hits "PipeWire native, first hit after 2 s" pipewire-native
  run_presses "PipeWire native, min-quantum 1024" pipewire-native user false 1024
  pipewire_idle=2
  run_first_hits "PipeWire native, first hit after idling (2 s), graph running" pipewire-native
  run_first_hits "PipeWire native, first hit after idling (2 s), graph idle" pipewire-native alone
  pipewire_idle=
  run_daemon_restart "PipeWire native, daemon restarted"
  run_tone "PipeWire native: tone" pipewire-native user false
  start_load
  run_tone "PipeWire native, busy: tone" pipewire-native user true
  stop_load
}

bench_pulseaudio() {
  run_presses "PulseAudio" pulseaudio user false
  run_first_hits "PulseAudio, first hit after 2 s" pulseaudio
  run_tone "PulseAudio: tone" pulseaudio user false
}

bench_stock() {
  run_presses "stock driver, defaults" stock-default root false
  run_presses "stock driver, 448 x 2" stock-448x2 root false
}
