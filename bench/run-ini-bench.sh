#!/usr/bin/env bash
# Builds ini_bench with optimisation in BUILD_DIR (default build-bench) and
# runs it; arguments go to the benchmark (e.g. --benchmark_filter=load/kit).
# It prints figures and never fails on a time.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
mkdir -p "$build_dir"
log=$build_dir/ini_bench-build.log
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBATTERLARK_TESTS=ON -DBATTERLARK_SANITIZE=OFF >"$log" 2>&1 \
  || { echo "ini_bench: configuring $build_dir failed, see $log" >&2; exit 1; }
cmake --build "$build_dir" -j "$(nproc)" --target ini_bench >>"$log" 2>&1 \
  || { echo "ini_bench: build failed, see $log" >&2; exit 1; }
"$build_dir/bench/ini_bench" "$@"
