#!/usr/bin/env bash
# Runs every built fuzz target for a bounded time on a scratch copy of its
# seed corpus and of its regression inputs (fuzz/regressions/<name>/, past
# findings, replayed first on every run); the committed files are never
# modified. Fails on any crash, leak, sanitizer report or timeout finding.
#   fuzz/run.sh <build-dir> [seconds-per-target]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
secs=${2:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  corpus="$work/$name"
  mkdir -p "$corpus"
  [ -d "$here/seeds/$name" ] && cp -r "$here/seeds/$name/." "$corpus/"
  [ -d "$here/regressions/$name" ] && cp -r "$here/regressions/$name/." "$corpus/"
  # Seconds one input may take: the E57 reader's work grows with the file
  # (its seeds take some 30 ms under the sanitizers), so a slow input there
  # is a finding.
  timeout=10
  [ "$name" = e57_file ] && timeout=2
  echo "== fuzz $name for ${secs}s"
  if ! "$exe" -max_total_time="$secs" -print_final_stats=1 -timeout="$timeout" -rss_limit_mb=4096 \
        -artifact_prefix="$work/$name-" "$corpus" 2>"$work/$name.log"; then
    tail -n 60 "$work/$name.log"
    mkdir -p "$build/fuzz-findings"
    cp "$work/$name"-* "$build/fuzz-findings/" 2>/dev/null || true
    echo "fuzz $name: FAILED (artifacts in $build/fuzz-findings)"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$work/$name.log" | sed "s/^/  $name /"
  fi
done
exit $status
