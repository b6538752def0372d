#!/usr/bin/env bash
# Writes a kit of about 200 MB of 24-bit FLAC into the folder given: 20
# instruments of 4 velocity layers, each layer 11 s of stereo noise at
# 48 kHz (noise, so that FLAC cannot shrink it: the size is the decoding
# work), and kit.ini naming them. Kept out of the repository: it is made
# at bench time, in parallel, in about half a minute.
set -euo pipefail
into=$1
instruments=${FLAC_INSTRUMENTS:-20}
layers=${FLAC_LAYERS:-4}
mkdir -p "$into"
for i in $(seq 1 "$instruments"); do
  for l in $(seq 1 "$layers"); do
    echo "$into/drum$i-$l.flac"
  done
done | xargs -P "$(nproc)" -I{} sh -c '[ -s "{}" ] || sox -n -r 48000 -b 24 -c 2 "{}" synth 11 whitenoise vol 0.5 remix 1 1v0.1 fade 0 11 2'
keys=(Q W E R T Y U I O P A S D F G H J K L Z)
{
  echo "instruments=$instruments"
  for i in $(seq 1 "$instruments"); do
    files=drum$i-1.flac
    for l in $(seq 2 "$layers"); do files+=", drum$i-$l.flac"; done
    printf '[instrument%d]\nkey=%s\nsample=%s\n' "$i" "${keys[$(( (i - 1) % ${#keys[@]} ))]}" "$files"
  done
} >"$into/kit.ini"
