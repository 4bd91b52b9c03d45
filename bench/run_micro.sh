#!/usr/bin/env bash
# Micro-benchmarks (Google Benchmark) of the decoders, kernels, segment
# parameters and one correlation worker period:
#     bash bench/run_micro.sh [BUILD_DIR] [BENCHMARK_OPTIONS...]   (default: build-bench)
# e.g. bash bench/run_micro.sh build-bench --benchmark_filter=accumulate
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMO3_BENCH=ON -DZEMO3_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target zemo3-micro >/dev/null
exec "$build/bench/zemo3-micro" "$@"
