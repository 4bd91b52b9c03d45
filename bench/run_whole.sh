#!/usr/bin/env bash
# Whole-run benchmark:
#     bash bench/run_whole.sh [BUILD_DIR]          (default: build-bench)
# Builds zemo3 in Release with the benchmarks, writes the dataset when it is
# missing (4 stations, 1 channel, 2 bits, 64 Msps, 10 s: 640 MB, under
# $ZEMO3_BENCH_DATA, default /tmp/zemo3-bench/data-10s), runs zemo3 on it
# with --cpu 1, 2, 4 and 8 and the minimal FX floor program (zemo3-floor) at
# the same thread counts, and prints seconds of data per wall second, peak
# resident memory and every figure as a ratio to the floor of the same run.
# REPEATS=n (default 1) runs every case n times and keeps the fastest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-bench}
data=${ZEMO3_BENCH_DATA:-/tmp/zemo3-bench/data-10s}
repeats=${REPEATS:-1}
seconds=10
speed=64000000
levels=-3.3359,-1.0,1.0,3.3359

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEMO3_BENCH=ON -DZEMO3_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target zemo3 zemo3-floor zemo3-bench-data zemo3-rusage >/dev/null
build=$(cd "$build" && pwd)

if [ ! -f "$data/schedule.xml" ]; then
  mkdir -p "$data"
  avail=$(df -Pk "$data" | awk 'NR==2 {print $4}')
  if [ "$avail" -lt 1000000 ]; then echo "run_whole.sh: less than 1 GB free under $data" >&2; exit 1; fi
  "$build/bench/zemo3-bench-data" "$data" "$seconds" "$speed"
fi
files=$(ls "$data"/BENCH?_*.raw)
# Warm the page cache so that every run reads from memory alike.
cat $files >/dev/null

cor=$(mktemp -d /tmp/zemo3-bench-cor.XXXXXX)
trap 'rm -rf "$cor"' EXIT

# zemo3 with N workers: prints "wall rss_mb" of the fastest of the repeats.
run_zemo3() {
  local best="" rss=""
  for _ in $(seq "$repeats"); do
    rm -rf "$cor"/*
    local line
    line=$("$build/bench/zemo3-rusage" "$build/zemo3" --schedule="$data/schedule.xml" --raw-file="$data" \
             --cor-file="$cor" --cpu="$1" 2>&1 >/dev/null | grep '^rusage')
    local wall=${line#*wall_seconds=}; wall=${wall%% *}
    local mb=${line#*max_rss_mb=}; mb=${mb%% *}
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; rss=$mb; fi
  done
  echo "$best $rss"
}

# The floor with N threads: seconds of data per wall second, the fastest.
run_floor() {
  local best=""
  for _ in $(seq "$repeats"); do
    local line rate
    line=$("$build/bench/zemo3-floor" "$1" 1024 "$speed" "$levels" $files)
    rate=${line#*data_per_wall=}; rate=${rate%% *}
    if [ -z "$best" ] || awk "BEGIN{exit !($rate > $best)}"; then best=$rate; fi
  done
  echo "$best"
}

model=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
cpus=$(nproc)
declare -A rate rss floor
for n in 1 2 4 8; do
  read -r wall mb < <(run_zemo3 "$n")
  rate[$n]=$(awk "BEGIN{printf \"%.3f\", $seconds / $wall}")
  rss[$n]=$mb
  floor[$n]=$(run_floor "$n")
  echo "workers=$n zemo3 wall=${wall}s data/wall=${rate[$n]} peak_rss=${mb}MB floor data/wall=${floor[$n]}" >&2
done

echo
echo "Machine: $model, $cpus processors; $(date -u '+%Y-%m-%d %H:%M UTC'); best of $repeats run(s)."
echo "Dataset: 4 stations, 1 channel, 2 bits, 64 Msps, ${seconds} s; one stream, fft 1024, output 1."
echo
echo "| workers | zemo3 s of data / wall s | floor (same threads) | zemo3 / floor | zemo3 / 1-thread floor | speed-up vs 1 worker | peak RSS (MB) |"
echo "|---|---|---|---|---|---|---|"
for n in 1 2 4 8; do
  awk -v n="$n" -v r="${rate[$n]}" -v f="${floor[$n]}" -v f1="${floor[1]}" -v r1="${rate[1]}" -v m="${rss[$n]}" \
    'BEGIN{printf "| %d | %.2f | %.2f | %.2f | %.2f | %.2f | %.0f |\n", n, r, f, r/f, r/f1, r/r1, m}'
done
echo
awk -v r8="${rate[8]}" -v f8="${floor[8]}" -v r1="${rate[1]}" -v f1="${floor[1]}" -v m="${rss[8]}" -v m1="${rss[1]}" 'BEGIN{
  printf "Targets: 8 workers / 8-thread floor %.2f (>= 0.8 %s); 1 worker / 1-thread floor %.2f (>= 0.8 %s);\n", r8/f8, (r8/f8>=0.8?"met":"NOT met"), r1/f1, (r1/f1>=0.8?"met":"NOT met");
  mx = m > m1 ? m : m1;
  printf "         peak RSS %.0f MB (< 300 %s); scaling 1 -> 8 workers %.2f (>= 6 %s).\n", mx, (mx<300?"met":"NOT met"), r8/r1, (r8/r1>=6?"met":"NOT met") }'
