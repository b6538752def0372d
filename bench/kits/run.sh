#!/usr/bin/env bash
# Prints what loading each of Debian's Hydrogen kits costs the drum program
# (hydrogen-drumkits' 15 and hydrogen-data's GMRockKit, and any other kit in
# Hydrogen's system folder), then the same for a generated kit of about
# 200 MB of 24-bit FLAC on 2 cores, and the largest Debian kit on 2 cores
# beside it. See measure.py for what each column is.
#
# Usage: bench/kits/run.sh [KIT...]   (default: every kit in the folder below)
# Environment: RUNS   runs per kit and measure (default 3)
#              BUILD  build directory, relative to the tree (build-kits)
#              JOBS   parallel build jobs (default 6)
# Figures only: nothing here fails on a time. Installs what it needs with
# apt-get, as root or through sudo (hydrogen-drumkits is a 143 MB download).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/kits
build=$root/${BUILD:-build-kits}
drumkits=/usr/share/hydrogen/data/drumkits

. "$root/bench/prepare.sh"
install_for_bench hydrogen-drumkits hydrogen-data xvfb sox python3 gcc libx11-dev util-linux
build_for_bench kit "$build" cc -O2 -o "$build/xwin" "$root/tests/e2e/xwin.c" "$root/tests/e2e/xwindows.c" -lX11

kits=("$@")
if [ ${#kits[@]} -eq 0 ]; then
  for kit in "$drumkits"/*/; do kits+=("${kit%/}"); done
fi
flac=$build/flac200
echo "Making the FLAC kit in $flac" >&2
bash "$here/makeFlacKit.sh" "$flac"

measure=(python3 "$here/measure.py" --program "$build/batterlark/batterlark" --data "$build/run"
  --xwin "$build/xwin" --runs "${RUNS:-3}")
echo "Debian's kits, median of ${RUNS:-3} runs"
echo
"${measure[@]}" --header "${kits[@]}"
echo
echo "On 2 cores (taskset -c 0,1): the FLAC kit ($(du -sm "$flac" | cut -f1) MB), and Debian's largest kit"
echo
largest=$(du -s "${kits[@]}" | sort -n | tail -1 | cut -f2-)
"${measure[@]}" --header --cpus 0,1 "$flac/kit.ini" "$largest"
