#!/usr/bin/env bash
# The example host at scale: the synthetic scan at 10M, 50M and 200M records,
# streamed, beside the in-memory mode at the sizes it can hold (10M, 50M),
# each round running the sizes one after another so the ratios compare runs
# minutes apart at most. Prints the peak resident memory and records per
# second of each run (as the host reports them in its "run:" line), then per
# size the min and median over the rounds and the streamed throughput as a
# share of the in-memory one (200M against 50M in memory).
#
#   bench/scale_stream.sh [-n ROUNDS] [-t THREADS] [DEMO]
#
# DEMO defaults to build/bin/vorda_demo (./build.sh test builds it).
# A round takes some two minutes on 15 cores and writes 5.8 GB of packed
# points to a temporary file in $TMPDIR (else /tmp) for the 200M run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3 threads=0
while getopts "n:t:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    t) threads=$OPTARG ;;
    *) echo "usage: $0 [-n ROUNDS] [-t THREADS] [DEMO]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
demo=${1:-build/bin/vorda_demo}
[ -x "$demo" ] || { echo "$0: $demo is not built (run ./build.sh test first)" >&2; exit 2; }

results=$(mktemp)
trap 'rm -f "$results"' EXIT
runs=("10000000 memory" "10000000 stream" "50000000 memory" "50000000 stream" "200000000 stream")

printf '%-6s %-10s %-7s %9s %12s %10s\n' round records mode seconds "Mrec/s" "peak MB"
for ((r = 1; r <= rounds; ++r)); do
  for run in "${runs[@]}"; do
    set -- $run
    flag=""; [ "$2" = stream ] && flag=--stream
    line=$("$demo" --quiet --threads "$threads" --points "$1" $flag | grep '^run: ') || {
      echo "$0: the run of $1 records ($2) failed" >&2; exit 1; }
    # run: 10,000,000 records in 2.95 s (3.40 M records/s), peak memory 151 MB, streaming, 15 threads
    read -r secs rate peak < <(sed -E 's/.* in ([0-9.]+) s \(([0-9.]+) M records\/s\), peak memory ([0-9]+) MB.*/\1 \2 \3/' <<<"$line")
    printf '%-6s %-10s %-7s %9s %12s %10s\n' "$r" "$1" "$2" "$secs" "$rate" "$peak"
    echo "$1 $2 $rate $peak" >>"$results"
  done
done

echo
echo "min and median over $rounds round(s):"
printf '%-10s %-7s %17s %17s %22s\n' records mode "Mrec/s min/med" "peak MB min/med" "stream / memory rate"
stat() {  # stat RECORDS MODE COLUMN -> "min median"
  awk -v n="$1" -v m="$2" -v c="$3" '$1 == n && $2 == m { print $c }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "- -"; exit } printf "%s %s\n", v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
for run in "${runs[@]}"; do
  set -- $run
  read -r rmin rmed < <(stat "$1" "$2" 3)
  read -r pmin pmed < <(stat "$1" "$2" 4)
  share=""
  if [ "$2" = stream ]; then
    ref=$1; [ "$1" -gt 50000000 ] && ref=50000000
    read -r _ mmed < <(stat "$ref" memory 3)
    share=$(awk -v s="$rmed" -v m="$mmed" 'BEGIN { printf "%.2f (vs %gM in memory)", s / m, '"$ref"' / 1e6 }')
  fi
  printf '%-10s %-7s %17s %17s %22s\n' "$1" "$2" "$rmin/$rmed" "$pmin/$pmed" "$share"
done
