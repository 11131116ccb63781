#!/usr/bin/env bash
# The georeference library built here, run against Debian 13's PROJ in a
# minimal root (tests/debian_root.sh), as root:
#
#   tests/georeference_debian13.sh suite BUILD_DIR
#       the georeference test programs of BUILD_DIR, inside the root;
#   tests/georeference_debian13.sh compare BUILD_DIR TABLE
#       georeference_probe over TABLE here and inside the root, on the same
#       proj.db and grids (the root's): the same handles, the same decision
#       for every point and values within 1 mm; and the root's results beside
#       that PROJ's own cs2cs --only-best --no-ballpark;
#   tests/georeference_debian13.sh bench BENCH_BUILD_DIR [ARG]...
#       bench_georeference of BENCH_BUILD_DIR (a -DVORDA_BUILD_BENCH=ON build)
#       with the ARGs, here on Debian 12's PROJ and then inside the root on
#       13's, and their ratio tables side by side. Pin it with taskset.
#
# Exits 77 (skipped) where the root cannot be made.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
mode=${1:?mode}
build=$(cd "${2:?build dir}" && pwd -P)

root=$("$here/debian_root.sh" trixie proj-trixie libproj25 proj-data proj-bin) || exit $?
inside() { "$here/debian_root.sh" --run "$root" --bind "$build" --bind "$work" -- "$@"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vorda-debian13.XXXXXX")
trap 'rm -rf "$work"' EXIT

case $mode in
suite)
  status=0
  for t in georeference/georeference_tests georeference/georeference_thread_tests; do
    echo "== $t against $(inside sh -c 'dpkg-query -W -f "\${Package} \${Version}" libproj25')"
    inside env VORDA_TEST_PROJ_DATA=/usr/share/proj HOME="$work" TMPDIR="$work" \
      "$build/$t" --gtest_brief=1 || status=1
  done
  exit $status
  ;;
bench)
  shift 2
  bench=$build/bench/bench_georeference
  [ -x "$bench" ] || { echo "no $bench: build with -DVORDA_BUILD_BENCH=ON" >&2; exit 2; }
  # The root has no benchmark library of the soname the binary was linked
  # with: it takes the host's (which needs only the C and C++ runtimes).
  mkdir -p "$work/lib"
  cp -L "$(ldd "$bench" | awk '/libbenchmark/ { print $3 }')" "$work/lib/"
  echo "== Debian 12: $(dpkg-query -W -f '${Package} ${Version}' libproj25)"
  "$bench" "$@" | tee "$work/host.txt"
  echo "== Debian 13: $(inside sh -c 'dpkg-query -W -f "\${Package} \${Version}" libproj25')"
  inside env LD_LIBRARY_PATH="$work/lib" VORDA_TEST_PROJ_DATA=/usr/share/proj HOME="$work" \
    "$bench" "$@" | tee "$work/root.txt"
  # The closing table of each run: pair, then min and median of library /
  # chosen operation.
  table() { sed -n '/chosen operation/,/^$/p' "$1" | awk 'NF >= 15 { print $1, $8, $15, $3, $5, $10, $12 }'; }
  echo
  echo "vg_transform_xyz / the chosen operation's proj_trans (min | median; ns library / operation)"
  printf '  %-12s %-30s %-30s\n' pair "Debian 12 host" "Debian 13 root"
  join <(table "$work/host.txt" | sort) <(table "$work/root.txt" | sort) |
    awk '{ printf "  %-12s %4.2f | %4.2f (%5.1f/%5.1f | %5.1f/%5.1f)   %4.2f | %4.2f (%5.1f/%5.1f | %5.1f/%5.1f)\n",
           $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13 }'
  exit 0
  ;;
compare)
  table=$(cd "$(dirname "${3:?table}")" && pwd -P)/$(basename "$3")
  cp "$table" "$work/table"
  probe=$build/georeference/georeference_probe
  # The lattices are put into source coordinates once, here, so that both
  # releases take exactly the same points.
  "$probe" "$root/usr/share/proj" <"$work/table" | awk '{ print $1, $2, $3, $4, $5 }' >"$work/points"
  "$probe" "$root/usr/share/proj" <"$work/points" >"$work/host"
  inside sh -c "'$probe' /usr/share/proj <'$work/points' >'$work/root'"
  ;;
*)
  echo "unknown mode: $mode" >&2
  exit 2
  ;;
esac

fails=0
# Host (Debian 12's PROJ) and root: the same line for line, values within
# the tolerance the probe gives.
if ! paste -d '\n' "$work/host" "$work/root" | awk '
  NR % 2 == 1 { a = $0; next }
  {
    b = $0; n = split(a, x, " "); split(b, y, " ")
    if (x[9] != y[9]) { print "decision differs:\n  12: " a "\n  13: " b; bad++; next }
    if (x[9] != "ok") next
    for (i = 10; i <= 12; i++) {
      d = x[i] - y[i]; if (d < 0) d = -d
      tol = (i == 12) ? 1e-3 : x[8]
      if (d > tol) { print "values differ:\n  12: " a "\n  13: " b; bad++; next }
    }
  }
  END { print NR / 2 " points compared between PROJ releases, " bad + 0 " differ"; exit bad > 0 }'; then
  fails=1
fi
host_lines=$(wc -l <"$work/host")
root_lines=$(wc -l <"$work/root")
[ "$host_lines" = "$root_lines" ] || { echo "line counts differ: $host_lines vs $root_lines"; fails=1; }

# The root's results beside cs2cs: every point the library transforms must
# come out of cs2cs the same, and every point the library refuses for want
# of its best operation cs2cs must refuse too. Area-of-use refusals are the
# library's own and not compared.
awk '$9 == "ok" || index($0, "Coordinate operation failed") { print $1 " " $2 }' "$work/root" | sort -u >"$work/pairs"
: >"$work/cs2cs"
while read -r s t; do
  awk -v s="$s" -v t="$t" '$1 == s && $2 == t && ($9 == "ok" || index($0, "Coordinate operation failed"))' \
    "$work/root" >"$work/lines.$s.$t"
  awk '{ if ($6 == 1) print $4, $3, $5; else print $3, $4, $5 }' "$work/lines.$s.$t" >"$work/in.$s.$t"
  inside sh -c "cs2cs --only-best --no-ballpark -d 10 EPSG:$s EPSG:$t <'$work/in.$s.$t' 2>/dev/null" \
    >"$work/out.$s.$t" || true
  paste -d '\n' "$work/lines.$s.$t" "$work/out.$s.$t" >>"$work/cs2cs"
done <"$work/pairs"
if ! awk '
  NR % 2 == 1 { a = $0; next }
  {
    n = split($0, c, /[ \t]+/)
    split(a, x, " ")
    if (x[9] != "ok") { if (c[1] != "*") { print "cs2cs transforms what the library refuses:\n  " a "\n  cs2cs: " $0; bad++ }; next }
    if (c[1] == "*") { print "cs2cs refuses what the library transforms:\n  " a; bad++; next }
    u = c[1]; v = c[2]; if (x[7] == 1) { u = c[2]; v = c[1] }
    du = u - x[10]; if (du < 0) du = -du
    dv = v - x[11]; if (dv < 0) dv = -dv
    if (du > x[8] || dv > x[8]) { print "values differ from cs2cs:\n  " a "\n  cs2cs: " $0; bad++ }
  }
  END { print NR / 2 " points compared with cs2cs, " bad + 0 " differ"; exit bad > 0 }' "$work/cs2cs"; then
  fails=1
fi
exit $fails
