#!/usr/bin/env bash
# Renders the 64 bank samples into data/sounds/ from the General MIDI
# soundfont of Debian's fluid-soundfont-gm. Neither building nor running needs
# this: the rendered WAVs are committed, and this script only remakes them.
#
#   apt-get install fluid-soundfont-gm fluidsynth sox python3
#   bash tools/render-samples.sh [SOUNDFONT]
#
# Each slot is one note of a drum kit (bank 128, MIDI channel 10), rendered
# dry (no reverb, no chorus), mixed to mono, freed of DC by a 10 Hz high-pass,
# trimmed to start at the hit and to end where the tail falls 60 dB below the
# peak (or at the slot's longest length, with a longer fade), faded out and
# normalised to -1 dBFS peak: 16-bit signed PCM, mono, 44100 Hz.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out_dir=$(dirname "$here")/data/sounds
soundfont=${1:-/usr/share/sounds/sf2/FluidR3_GM.sf2}
rate=44100
velocity=100
peak_db=-1

# Drum kits of bank 128 (program numbers).
STANDARD=0
POWER=16
ELECTRONIC=24
TR808=25

# slot      kit          note  longest (s)
slots="
AGOGOHI     $STANDARD    67    2
AGOGOLO     $STANDARD    68    2
BELLTREE    $STANDARD    84    4
BONGOHI     $STANDARD    60    2
BONGOLO     $STANDARD    61    2
CABASA      $STANDARD    69    2
CASTINET    $STANDARD    85    2
CLAPS       $STANDARD    39    2
CLAVES      $STANDARD    75    2
CONGAHI1    $STANDARD    62    2
CONGAHI2    $STANDARD    63    2
CONGALO     $STANDARD    64    2
COWBELL     $STANDARD    56    2
CUICA1      $STANDARD    78    2
CUICA2      $STANDARD    79    2
CYMBELL     $STANDARD    53    4
CYMCHINA    $STANDARD    52    4
CYMCRSH1    $STANDARD    49    4
CYMCRSH2    $STANDARD    57    4
CYMRIDE1    $STANDARD    51    4
CYMRIDE2    $STANDARD    59    4
CYMSPLSH    $STANDARD    55    4
GUIRO1      $STANDARD    73    2
GUIRO2      $STANDARD    74    2
HIGHQ       $STANDARD    27    2
HIHATCL     $STANDARD    42    2
HIHATOP     $STANDARD    46    2
HIHATPD     $STANDARD    44    2
JINGLES     $STANDARD    83    2
KICK1       $STANDARD    36    2
KICK2       $STANDARD    35    2
MARACAS     $STANDARD    70    2
METBELL     $STANDARD    34    2
METCLICK    $STANDARD    33    2
SCRATCH1    $STANDARD    29    2
SCRATCH2    $STANDARD    30    2
SHAKER      $STANDARD    82    2
SLAP        $STANDARD    28    2
SNARE1      $STANDARD    38    2
SNARE2      $STANDARD    40    2
SQRCLICK    $STANDARD    32    2
STICKRIM    $STANDARD    37    2
STICKS      $STANDARD    31    2
SURDO1      $STANDARD    86    2
SURDO2      $STANDARD    87    2
TAMBORIN    $STANDARD    54    2
TIMBALEH    $STANDARD    65    2
TIMBALEL    $STANDARD    66    2
TOMHI1      $STANDARD    50    2
TOMHI2      $STANDARD    48    2
TOMLO1      $STANDARD    43    2
TOMLO2      $STANDARD    41    2
TOMMID1     $STANDARD    47    2
TOMMID2     $STANDARD    45    2
TRIANGL1    $STANDARD    80    2
TRIANGL2    $STANDARD    81    2
VIBSLAP     $STANDARD    58    2
WHISTLE1    $STANDARD    71    2
WHISTLE2    $STANDARD    72    2
WOODBLK1    $STANDARD    76    2
WOODBLK2    $STANDARD    77    2
KICK64      $TR808       36    2
KICK3       $POWER       36    2
KICK5       $ELECTRONIC  36    2
"

for tool in fluidsynth sox python3; do
  command -v "$tool" >/dev/null || { echo "render-samples: $tool is not installed" >&2; exit 1; }
done
[ -r "$soundfont" ] || { echo "render-samples: cannot read $soundfont" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render_slot() {
  local name=$1 kit=$2 note=$3 longest=$4
  # The note is held for as long as the sample may last, and the file runs a
  # second longer so that the render holds the whole release.
  local hold_ms=$((longest * 1000)) length_ms=$((longest * 1000 + 1000))
  python3 "$here/render-samples-note.py" "$work/note.mid" "$kit" "$note" "$velocity" "$hold_ms" "$length_ms"
  fluidsynth -n -i -q -R 0 -C 0 -g 1 -r "$rate" -O float -F "$work/render.wav" "$soundfont" "$work/note.mid" \
    >/dev/null
  sox -V1 "$work/render.wav" -t f32 "$work/mono.f32" remix - highpass -1 10
  local start length fade
  read -r start length fade < <(python3 "$here/render-samples-cut.py" "$work/mono.f32" "$rate" "$longest")
  # -R seeds the dither with a fixed number, so a re-render gives the same bytes.
  sox -V1 -R -t f32 -r "$rate" -c 1 "$work/mono.f32" -b 16 -e signed-integer "$out_dir/$name.WAV" \
    trim "${start}s" "${length}s" fade h 0 "${length}s" "${fade}s" gain -n "$peak_db"
}

mkdir -p "$out_dir"
count=0
while read -r name kit note longest; do
  [ -n "$name" ] || continue
  render_slot "$name" "$kit" "$note" "$longest"
  count=$((count + 1))
done <<< "$slots"
cp /usr/share/doc/fluid-soundfont-gm/copyright "$out_dir/COPYING"
echo "render-samples: $count samples in $out_dir"
