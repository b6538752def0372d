# Sourced by the benchmarks' run.sh scripts: what they need before measuring.
# Expects root (the tree) to be set.

# The programs' own packages and the named ones, installed with apt-get (as
# root or through sudo) when missing.
install_for_bench() {
  bash "$root/tools/install-deps.sh" run >&2
  local missing=() package as_root=()
  for package in "$@"; do
    [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)" = "install ok installed" ] ||
      missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# build_for_bench NAME BUILD [COMMAND...]: builds the programs without their
# tests in BUILD (JOBS jobs, 6 unless set), then runs COMMAND; on a failure
# stops the script with a line naming the log.
build_for_bench() {
  local name=$1 build=$2
  shift 2
  mkdir -p "$build"
  local log=$build/build.log
  { cmake -S "$root" -B "$build" -DBATTERLARK_TESTS=OFF && cmake --build "$build" -j "${JOBS:-6}" &&
    { [ $# -eq 0 ] || "$@"; }; } >"$log" 2>&1 ||
    { echo "$name bench: build failed, see $log" >&2; exit 1; }
}
