#!/usr/bin/env bash
# Builds ini_bench with optimisation in BUILD_DIR (default build-bench) and
# runs it; arguments go to the benchmark (e.g. --benchmark_filter=load/kit).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBATTERLARK_TESTS=ON -DBATTERLARK_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target ini_bench >/dev/null || { echo "ini_bench: build failed" >&2; exit 1; }
"$build_dir/bench/ini_bench" "$@"
