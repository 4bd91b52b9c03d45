#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60) on its seed corpus.  Crashes are written to
# build-fuzz/crashes/ and make the script fail.
#   bash scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMO3_TESTS=OFF \
    -DZEMO3_FUZZ=ON -DZEMO3_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzz_schedule fuzz_geo
mkdir -p "$dir/crashes" "$dir/corpus/schedule" "$dir/corpus/geo"
# Seeds: the example and the test schedules, and delay files made here.
cp examples/*.xml tests/fuzz/corpus/schedule/* "$dir/corpus/schedule/" 2>/dev/null || true
cp tests/fuzz/corpus/geo/* "$dir/corpus/geo/" 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1
for target in schedule geo; do
    echo "fuzz_$target: ${seconds}s"
    "$dir/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
        -artifact_prefix="$dir/crashes/${target}-" -print_final_stats=1 "$dir/corpus/$target" 2>&1 |
        grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Done' || true
    if ls "$dir/crashes/${target}-"* >/dev/null 2>&1; then
        echo "fuzz_$target found a crash:"; ls "$dir/crashes/"; exit 1
    fi
done
