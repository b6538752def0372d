#!/usr/bin/env bash
# Installs the Debian packages that building and running need ("run") or that
# the tests need as well ("test"), and nothing when they are all there.
set -euo pipefail

run_packages=(
  g++ make cmake pkg-config liballegro4-dev libasound2-dev libjack-jackd2-dev libsystemd-dev x11-utils
  libsndfile1-dev libsamplerate0-dev libexpat1-dev libarchive-dev
)
test_packages=(
  libgtest-dev libbenchmark-dev libinih-dev clang libclang-rt-14-dev dpkg-dev
  xvfb xdotool imagemagick sox python3 python3-mido libx11-dev libxtst-dev valgrind jackd2
  libasound2-plugins dbus-daemon dbus-bin polkitd rtkit hydrogen-data
)

packages=("${run_packages[@]}")
if [ "${1:-run}" = test ]; then packages+=("${test_packages[@]}"); fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
