# The latency bench's JACK client paths, sourced by run.sh after rig.sh:
# batterlark's JACK driver, its ports connected to the recorder by the
# jack_connect setting, into jackd (dummy backend, real-time) and through
# PipeWire's JACK library (pw-jack) into the private PipeWire graph, at 64
# and 32 frames; our ALSA driver on the direct path beside them; and
# Hydrogen's JACK output into the same jackd, played from its main window.
# The program runs with the privilege a JACK user has (real-time allowed).

jack_period=64
# Hydrogen's MIDI driver: empty, its default (ALSA); JACK-MIDI for the MIDI
# bench, which also keeps MIDI notes from being dropped as handled actions
# (with discard_note_after_action, Hydrogen 1.2.0 sounded no note here).
hydrogen_midi_driver=

# Hydrogen as a desktop user has it: its default settings and kit, its JACK
# driver chosen, and its greeting about a development version dismissed for
# good (the box would hide the main window). Its left output goes to the
# recorder's left input, as our click does.
launch_hydrogen() {
  local dir=$1
  mkdir -p "$dir/home/.hydrogen"
  sed -e 's|<showDevelWarning>true</showDevelWarning>|<showDevelWarning>false</showDevelWarning>|' \
    -e 's|<audio_driver>Auto</audio_driver>|<audio_driver>JACK</audio_driver>|' \
    /usr/share/hydrogen/data/hydrogen.default.conf >"$dir/home/.hydrogen/hydrogen.conf"
  [ -z "$hydrogen_midi_driver" ] ||
    sed -i -e "s|<driverName>ALSA</driverName>|<driverName>$hydrogen_midi_driver</driverName>|" \
      -e 's|<discard_note_after_action>true<|<discard_note_after_action>false<|' "$dir/home/.hydrogen/hydrogen.conf"
  : >"$dir/plays.txt"
  # A session of its own: its watching process, seeing its child end, ends
  # its whole process group, which would otherwise be the bench's.
  (cd "$dir" && HOME="$dir/home" exec taskset -c "$cpu" setsid hydrogen) >"$dir/hydrogen.log" 2>&1 &
  program=$!
  # The process started watches over a child of the same name, which runs
  # Hydrogen itself: that is the one measured, and both are ended.
  local child=
  for _ in $(seq 100); do child=$(pgrep -P "$program" -x hydrogen) && break; sleep 0.1; done
  [ -n "$child" ] || { echo "Hydrogen did not start: $(tail -5 "$dir/hydrogen.log")" >&2; exit 1; }
  rig+=("$program")
  program=$child
  for _ in $(seq 300); do [ -n "$(hydrogen_window)" ] && break; sleep 0.1; done
  [ -n "$(hydrogen_window)" ] || { echo "no Hydrogen window: $(tail -5 "$dir/hydrogen.log")" >&2; exit 1; }
  for _ in $(seq 100); do jack_connect Hydrogen:out_L rec:in_1 2>/dev/null && break; sleep 0.1; done
  jack_lsp -c Hydrogen:out_L | grep -q rec:in_1 || { echo "cannot link Hydrogen to the recorder" >&2; exit 1; }
  # Its own connection to the dummy card's outputs stays: a desktop has it.
  sleep 1.5
}

# The title of Hydrogen's main window, which names its version and song and
# changes once the song is loaded: read it just before it is needed.
hydrogen_window() {
  xwininfo -root -children 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(Hydrogen [0-9][^"]*\)": ("hydrogen".*/\1/p' | head -1
}

run_hydrogen() {
  local name=$1
  local dir
  begin_run "$name"
  start_path "$dir" jack
  "$python" "$here/analyse.py" cpu "$idle_seconds" "$server" >"$dir/server_alone.json"
  launch_hydrogen "$dir"
  measure_idle "$dir"
  # S plays its stick, a click as short as ours (its kick rings on for
  # longer than the pauses between presses).
  KEYSTAMPER_CLASS=hydrogen "$tools/keyStamper" press "$(hydrogen_window)" s "$presses" 150 400 60 >"$dir/keys.txt"
  stop_rig
  end_pids "$program"
  program=
  describe "$dir" "$name" jack root false
  # Its stick rings on at a low level into the next press: a hit starts
  # where it first passes -40 dB.
  sed -i 's/}$/, "onset_level": 0.01}/' "$dir/meta.json"
  "$python" "$here/analyse.py" presses "$dir" >"$dir/result.json"
  results+=("$dir/result.json")
}

bench_jack() {
  local period
  for period in 64 32; do
    jack_period=$period
    run_presses "JACK, $period frames" jack root false
  done
  for period in 64 32; do
    export PIPEWIRE_LATENCY=$period/48000
    run_presses "pw-jack, $period frames" pw-jack root false
    unset PIPEWIRE_LATENCY
  done
  jack_period=64
  run_tone "JACK, 64 frames: tone" jack root false
  # What the program adds to the late cycles of a busy machine: the rig
  # alone, then the rig with the program's tone, for as long and under the
  # same load.
  start_load
  run_rig_alone "JACK, 64 frames, busy: the rig alone" jack true
  run_tone "JACK, 64 frames, busy: tone" jack root true
  run_rig_alone "pw-jack, 64 frames, busy: the rig alone" pw-jack true
  export PIPEWIRE_LATENCY=64/48000
  run_tone "pw-jack, 64 frames, busy: tone" pw-jack root true
  unset PIPEWIRE_LATENCY
  stop_load
  run_presses "ALSA through the direct path, 64 x 2" direct root false
  run_hydrogen "Hydrogen, JACK, 64 frames"
}
