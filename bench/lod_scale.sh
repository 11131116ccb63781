#!/usr/bin/env bash
# vorda_lod at scale: tile sets from the synthetic courtyard scan at about
# 10M, 18.7M (the 30M-record scan), 50M and 200M points, the input in the
# page cache, each size ROUNDS times with the sizes interleaved. Prints per
# run the points per second (end to end: read, build, write, as the tool's
# --json reports it) and the peak resident memory, then per size the min and
# median of both side by side.
#
#   bench/lod_scale.sh [-n ROUNDS] [-t THREADS] [-m MB] [-s "SIZES"] [BUILD]
#
# SIZES are scan records in millions (default "16 30 80 320": the scan packs
# some 62 % of its records). Inputs are LAS 1.2 point format 2 at 1 mm
# scale when BUILD has las_from_raw, else raw E57Records; they are made once
# under $TMPDIR (else /tmp)/vorda_lod_bench and kept for the next run (the
# 320M scan takes 8.3 GB as LAS, 12.8 GB raw while it is converted).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3 threads=0 memory=1024 sizes="16 30 80 320"
while getopts "n:t:m:s:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    t) threads=$OPTARG ;;
    m) memory=$OPTARG ;;
    s) sizes=$OPTARG ;;
    *) echo "usage: $0 [-n ROUNDS] [-t THREADS] [-m MB] [-s SIZES] [BUILD]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=${1:-build}
lod=$build/bin/vorda_lod
demo=$build/bin/vorda_demo
converter=$build/bin/las_from_raw
for tool in "$lod" "$demo"; do
  [ -x "$tool" ] || { echo "$0: $tool is not built" >&2; exit 2; }
done
work=${TMPDIR:-/tmp}/vorda_lod_bench
mkdir -p "$work"

input_for() {  # records in millions -> the input file, made when missing
  local m=$1 raw=$work/scan_${1}M.raw las=$work/scan_${1}M.las
  if [ -x "$converter" ]; then
    if [ ! -s "$las" ]; then
      "$demo" --points "${m}000000" --save-scan "$raw" --quiet > /dev/null
      "$converter" "$raw" "$las" --format 2 --scale 0.001 > /dev/null
      rm -f "$raw"
    fi
    echo "$las"
  else
    [ -s "$raw" ] || "$demo" --points "${m}000000" --save-scan "$raw" --quiet > /dev/null
    echo "$raw"
  fi
}

results=$(mktemp)
trap 'rm -rf "$results" "$work/out"' EXIT
args=(--quiet --json --memory "$memory")
[ "$threads" = 0 ] || args+=(--threads "$threads")
echo "machine: $(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
for round in $(seq "$rounds"); do
  for m in $sizes; do
    file=$(input_for "$m")
    cat "$file" > /dev/null  # into the page cache
    rm -rf "$work/out"
    summary=$("$lod" "$file" --out "$work/out" "${args[@]}")
    points=$(sed 's/.*"records": [0-9]*, "points": \([0-9]*\).*/\1/' <<< "$summary")
    rate=$(sed 's/.*"points_per_second": \([0-9.]*\).*/\1/' <<< "$summary")
    peak=$(sed 's/.*"peak_memory_bytes": \([0-9]*\).*/\1/' <<< "$summary")
    wall=$(sed 's/.*"wall_seconds": \([0-9.]*\).*/\1/' <<< "$summary")
    printf 'round %d  %4sM records  %11d points  %6.2f s  %6.2f M points/s  peak %5.0f MB\n' \
      "$round" "$m" "$points" "$wall" "$(bc -l <<< "$rate / 1000000")" "$(bc -l <<< "$peak / 1048576")"
    echo "$m $points $rate $peak" >> "$results"
  done
done
echo "load after: $(uptime | sed 's/.*load average: //')"
echo
printf '%10s %12s  %22s  %22s\n' records points "M points/s min median" "peak MB min median"
for m in $sizes; do
  awk -v m="$m" '$1 == m' "$results" | sort -k3,3n > "$results.one"
  n=$(wc -l < "$results.one")
  points=$(awk 'NR == 1 {print $2}' "$results.one")
  rate_min=$(awk 'NR == 1 {print $3 / 1e6}' "$results.one")
  rate_med=$(awk -v k=$(((n + 1) / 2)) 'NR == k {print $3 / 1e6}' "$results.one")
  sort -k4,4n "$results.one" > "$results.peak"
  peak_min=$(awk 'NR == 1 {print $4 / 1048576}' "$results.peak")
  peak_med=$(awk -v k=$(((n + 1) / 2)) 'NR == k {print $4 / 1048576}' "$results.peak")
  printf '%9sM %12s  %10.2f %10.2f  %10.0f %10.0f\n' "$m" "$points" "$rate_min" "$rate_med" "$peak_min" "$peak_med"
  rm -f "$results.one" "$results.peak"
done
