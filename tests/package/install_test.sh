#!/usr/bin/env bash
# The Debian packages as a Debian 12 user gets them: installed with apt into a
# minimal Debian 12 root that holds nothing of this machine (a copy of a
# cached debootstrap root, made anew for every run), then the C consumers
# (pkg-config and find_package, every library), the Python example and
# read_e57 run there, the packages are purged, and nothing of them may be
# left. A dependency the packages forget to declare fails here, since the
# root has only what apt installs for them.
#   tests/package/install_test.sh BUILD_DIR   (the build cpack ran in)
# Exit 77: no root can be made on this machine (see tests/debian_root.sh);
# with CI set that is a failure instead.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

fail() { echo "install_test: $*" >&2; exit 1; }

# The consumers' tools only: everything the packages need must come from
# their own Depends.
rc=0
base=$("$source_root/tests/debian_root.sh" bookworm vorda-install-bookworm \
  gcc libc6-dev make cmake pkg-config) || rc=$?
if [ "$rc" -ne 0 ]; then
  if [ "$rc" -eq 77 ] && [ -z "${CI:-}" ]; then
    echo "install_test: skipped: no Debian 12 root can be made here" >&2
    exit 77
  fi
  fail "no Debian 12 root (status $rc)"
fi

scratch=$(mktemp -d /var/tmp/vorda-install.XXXXXX)
trap 'rm -rf --one-file-system "$scratch"' EXIT
root=$scratch/root
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/tmp/debs" "$root/tmp/work"
cp "$build"/packages/*.deb "$root/tmp/debs/"
cp "$here/consumer.c" "$here/CMakeLists.txt" "$here/inside_root.sh" "$root/tmp/work/"
# An E57 file of two scans for read_e57, written by the tests' own writer.
PYTHONPATH="$source_root/python/tests:$source_root/python" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "
import numpy as np, test_e57_file as t
rng = np.random.default_rng(7)
open('$root/tmp/work/two_scans.e57', 'wb').write(t.write_e57(t._scans(rng)))"

"$source_root/tests/debian_root.sh" --run "$root" -- /bin/sh /tmp/work/inside_root.sh "$version"
echo "install_test: packages $version install, work and purge cleanly in a Debian 12 root"
