#!/usr/bin/env bash
# Builds the Debian packages (debian/) into OUT_DIR, default build-package/:
# batterlark_<version>_<arch>.deb, batterlark-data_<version>_all.deb and
# batterlark-dbgsym_<version>_<arch>.deb, with their .buildinfo and .changes.
#
#   BATTERLARK_MAINTAINER="Name <address>"  the packages' maintainer, for the
#       control files and the changelog (default: debian/control's)
#   BATTERLARK_HOMEPAGE=https://...  the home page of the AppStream entry
#   JOBS=N  parallel compile jobs
#   bash tools/build-package.sh [OUT_DIR]
#
# The build runs in a copy of the tree in OUT_DIR/source, since
# dpkg-buildpackage writes into debian/ and puts its packages beside the
# tree; the tree itself stays as it is.
set -euo pipefail

tree=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$tree/build-package}" && cd "${1:-$tree/build-package}" && pwd)
source="$out/source"

rm -rf "$source" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes
mkdir -p "$source"
# What git tracks or would track, as it stands in the work tree; a tree
# without git (an unpacked archive) is copied whole but for its builds.
if git -C "$tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$tree" && git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf -) | tar -C "$source" -xf -
else
  tar -C "$tree" --exclude='./build*' -cf - . | tar -C "$source" -xf -
fi

if [ -n "${BATTERLARK_MAINTAINER:-}" ]; then
  export BATTERLARK_MAINTAINER
  perl -pi -e 's/^Maintainer: .*/Maintainer: $ENV{BATTERLARK_MAINTAINER}/' "$source/debian/control"
  perl -pi -e 's/^ -- .*?>  / -- $ENV{BATTERLARK_MAINTAINER}  /' "$source/debian/changelog"
fi
[ -z "${BATTERLARK_HOMEPAGE:-}" ] || export BATTERLARK_HOMEPAGE

export DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}"
(cd "$source" && dpkg-buildpackage --build=binary --no-sign)
ls "$out"/*.deb
