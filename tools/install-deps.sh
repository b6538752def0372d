#!/usr/bin/env bash
# Installs the Debian packages that one of these needs, and nothing when they
# are all there:
#   run      building and running the programs (make run);
#   package  building the Debian packages (make package): the build
#            dependencies that debian/control names, and debhelper;
#   test     everything above, and what the tests need, the package's test
#            among them (lintian, hardening-check, appstreamcli).
set -euo pipefail

build_packages=(
  g++ make cmake pkg-config liballegro4-dev libasound2-dev libjack-jackd2-dev libpipewire-0.3-dev libsystemd-dev
  libsndfile1-dev libsoxr-dev libexpat1-dev libarchive-dev
)
run_packages=(x11-utils)
package_packages=(dpkg-dev debhelper)
test_packages=(
  libgtest-dev libbenchmark-dev libinih-dev clang libclang-rt-14-dev libtsan2
  xvfb xdotool imagemagick sox python3 python3-mido libx11-dev libxtst-dev valgrind jackd2 libcap2-bin
  libasound2-plugins dbus-daemon dbus-bin polkitd rtkit pipewire pipewire-bin pipewire-jack
  lintian devscripts appstream hydrogen-data
)

packages=("${build_packages[@]}")
case "${1:-run}" in
  run) packages+=("${run_packages[@]}") ;;
  package) packages+=("${package_packages[@]}") ;;
  test) packages+=("${run_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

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
