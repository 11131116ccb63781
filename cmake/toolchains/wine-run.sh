#!/bin/sh
# wine-run.sh WINE PROGRAM [ARGS…]: runs a Windows program under wine, for
# ctest and the test discovery of the Windows cross build.
#
# Wine 8 on Debian 12 now and then trips an assertion of the Linux loader while
# the process exits, after the program has finished ("Inconsistency detected
# by ld.so: dl-fini.c"), and the run then fails whatever the program did. Such
# a run is repeated, up to three times in all; a run that fails in any other
# way is not. Output is held back until the run counts, so that a repeated
# run does not print its output twice.
wine=$1
shift
# Wine turns Windows' UTF-16 file names into this system's only under a UTF-8
# locale: under C, a test's non-ASCII names could not be made at all.
export LC_ALL=C.UTF-8
out=$(mktemp) && err=$(mktemp) || exit 125
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$out" 2>"$err"
  rc=$?
  if [ "$rc" -ne 0 ] && [ "$attempt" -lt 3 ] && grep -q 'Inconsistency detected by ld.so' "$err"; then
    attempt=$((attempt + 1))
    continue
  fi
  cat "$out"
  cat "$err" >&2
  exit "$rc"
done
