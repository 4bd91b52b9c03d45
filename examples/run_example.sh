#!/bin/sh
# Runs the example end to end:
#     examples/run_example.sh [BUILD_DIR]        (default: build)
# builds zemo3 and the simulator, writes the simulated raw data of
# examples/example.xml into examples/data/raw, correlates it into
# examples/data/cor and lists the correlation files written.
set -eu

cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target zemo3 zemo3-simulate
build=$(cd "$build" && pwd)

rm -rf examples/data/raw examples/data/cor
mkdir -p examples/data/raw examples/data/cor

"$build/examples/zemo3-simulate" examples/data/raw
"$build/zemo3" --schedule=examples/example.xml --raw-file=examples/data/raw --cor-file=examples/data/cor

echo "correlation files:"
ls -l examples/data/cor
