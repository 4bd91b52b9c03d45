#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds
# (default 60) on a working copy of its seed corpus.  Fails (non-zero) on
# any crash, sanitizer report, leak, timeout or out-of-memory: libFuzzer's
# own exit status decides, and its reproducer is written under
# build-fuzz/crashes/.  Prints the number of executions of each target.
#   bash scripts/fuzz.sh [seconds]
# Environment: FUZZ_JOBS (default 4) caps the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
jobs=${FUZZ_JOBS:-4}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMO3_TESTS=OFF \
    -DZEMO3_FUZZ=ON -DZEMO3_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$dir" -j"$jobs" --target fuzz_schedule fuzz_geo >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in schedule geo; do
    work="$dir/corpus/$target"
    mkdir -p "$work" "$dir/crashes"
    cp tests/fuzz/corpus/"$target"/* "$work"/
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
          -artifact_prefix="$dir/crashes/$target-")
    case $target in
        schedule) args+=(-max_len=32768 -dict=tests/fuzz/schedule.dict) ;;
        geo) args+=(-max_len=49152) ;;
    esac
    log="$dir/fuzz_$target.log"
    echo "fuzz_$target: ${seconds}s"
    rc=0
    "$dir/fuzz_$target" "${args[@]}" "$work" >"$log" 2>&1 || rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
    echo "fuzz_$target: ${runs:-?} executions, exit status $rc"
    if [ "$rc" -ne 0 ]; then
        echo "fuzz_$target FAILED; the end of its log ($log):"
        tail -n 60 "$log"
        ls -l "$dir/crashes/" 2>/dev/null | grep -- "$target-" || true
        status=1
    fi
done
exit "$status"
