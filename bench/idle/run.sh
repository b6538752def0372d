#!/usr/bin/env bash
# Measures what batterlark and scanlark cost while idle (window open, kit
# loaded, no key pressed, nothing sounding), per thread, and prints one table
# per program beside the cost of a bare loop of 1 ms sleeps on this machine.
#
# Usage: bench/idle/run.sh [batterlark] [scanlark]   (default: both)
# Environment: RUNS     runs per program (default 3)
#              IDLE_SECONDS  length of each measurement (default 10)
#              SETTLE        seconds after the window opens (default 3: the sound
#                            device pauses after 1 s of silence)
#              BUILD         build directory, relative to the tree (build-idle)
#              JOBS          parallel build jobs (default 6)
# Figures only: nothing here fails on a time. Installs what it needs with
# apt-get, as root or through sudo.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/idle
build=$root/${BUILD:-build-idle}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(batterlark scanlark)
for program in "${programs[@]}"; do
  case $program in batterlark | scanlark) ;; *) echo "unknown program $program" >&2; exit 2 ;; esac
done

. "$root/bench/prepare.sh"
install_for_bench xvfb xdotool python3 gcc
build_for_bench idle "$build" cc -O2 -o "$build/sleepLoop" "$here/sleepLoop.c"

for program in "${programs[@]}"; do
  title=${program^}
  python3 "$here/measure.py" --program "$build/$program/$program" --title "$title" --data "$build/run" \
    --runs "${RUNS:-3}" --seconds "${IDLE_SECONDS:-10}" --settle "${SETTLE:-3}" --sleep-loop "$build/sleepLoop"
  echo
done
