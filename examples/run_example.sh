#!/bin/sh
# Runs the example end to end with programs already built:
#     examples/run_example.sh [BUILD_DIR]        (default: build)
# writes the simulated raw data of examples/example.xml into
# examples/data/raw, correlates it into examples/data/cor and lists the
# correlation files written.
set -eu

build=${1:-build}
build=$(cd "$build" && pwd)
cd "$(dirname "$0")/.."

rm -rf examples/data/raw examples/data/cor
mkdir -p examples/data/raw examples/data/cor

"$build/examples/zemo3-simulate" examples/data/raw
"$build/zemo3" --schedule=examples/example.xml --raw-file=examples/data/raw --cor-file=examples/data/cor

echo "correlation files:"
ls -l examples/data/cor
