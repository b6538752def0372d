#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own, which it ends
# afterwards; the command's exit status is the script's.
set -euo pipefail

scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT

for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb exited: $(cat "$scratch/xvfb.log")"; exit 1; }
  sleep 0.1
done
[ -s "$scratch/display" ] || { echo "Xvfb gave no display within 10 s"; exit 1; }

DISPLAY=":$(cat "$scratch/display")" "$@"
