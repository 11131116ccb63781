#!/usr/bin/env bash
# The Debian packages as a user gets them: unpacked with dpkg -x into a
# scratch root outside any build tree, then a C consumer (pkg-config and
# find_package) and the Python example run against that root alone, in an
# environment that names nothing of the checkout or the build. Every version a
# host can read must be the project's.
#   tests/package/check_debs.sh BUILD_DIR   (the build cpack ran in)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source_root=$(cd "$here/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)

fail() { echo "check_debs: $*" >&2; exit 1; }

scratch=$(mktemp -d /tmp/vorda-debs.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root" "$scratch/work"
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected three packages, found ${#debs[@]}: ${debs[*]}"
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"
  dpkg -x "$deb" "$root"
done
# The sources a consumer needs, copied, so the checkout is on no path either.
cp "$here/consumer.c" "$here/CMakeLists.txt" "$scratch/work/"

libdir=$root/usr/lib/$multiarch
# A clean environment: no LD_LIBRARY_PATH, PYTHONPATH, VORDA_LIBRARY_PATH, or
# a working directory inside the build.
run() { (cd "$scratch/work" && env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"); }

# The runtime package: each library under its full version, with the
# soname link of the major version.
for lib in PointQuantize E57Pack IndexDelta Index32 Georeference; do
  file=$libdir/libVorda${lib}Native.so.$version
  [ -f "$file" ] || fail "missing $file"
  soname=$(objdump -p "$file" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "libVorda${lib}Native.so.$major" ] || fail "$file has soname $soname"
  [ -L "$libdir/$soname" ] || fail "no soname link $soname"
done

# pkg-config: the version, and a consumer built with its flags alone.
pc=(PKG_CONFIG_PATH="$libdir/pkgconfig")
got=$(run "${pc[@]}" pkg-config --modversion vorda-index32)
[ "$got" = "$version" ] || fail "pkg-config says $got"
modules=(vorda-point-quantize vorda-e57-pack vorda-index-delta vorda-index32 vorda-georeference)
flags=$(run "${pc[@]}" pkg-config --cflags --libs "${modules[@]}")
# shellcheck disable=SC2086  # the flags are words
run cc consumer.c -o consumer_pc "-DVORDA_EXPECT_VERSION=\"$version\"" $flags -Wl,-rpath,"$libdir"
run ./consumer_pc
echo "check_debs: pkg-config consumer ran"

# CMake: find_package(Vorda <version> EXACT) from the root's prefix.
run cmake -S . -B build -DCMAKE_PREFIX_PATH="$root/usr" -DVORDA_EXPECT_VERSION="$version" \
  -DCMAKE_BUILD_TYPE=Release > "$scratch/cmake.log" || { cat "$scratch/cmake.log"; fail "configure"; }
run cmake --build build > "$scratch/build.log" || { cat "$scratch/build.log"; fail "build"; }
run build/consumer
ldd "$scratch/work/build/consumer" | grep -q "$libdir/libVordaIndex32Native.so.$major" ||
  fail "the CMake consumer does not load the libraries of the scratch root"
echo "check_debs: find_package consumer ran"

# Python: the installed package finds the libraries of its own root, and the
# example runs from the documentation folder.
py=(PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3)
got=$(run "${py[@]}" -c "import os, vorda
path = os.path.realpath(vorda.index32.native()._vorda_path)
assert path.startswith(os.path.realpath('$root') + '/'), path
print(vorda.__version__)")
[ "$got" = "$version" ] || fail "vorda.__version__ is $got"
run "${py[@]}" "$root/usr/share/doc/python3-vorda/examples/split_and_quantize.py" > "$scratch/py.log" ||
  { cat "$scratch/py.log"; fail "the Python example failed"; }
echo "check_debs: Python example ran: $(head -1 "$scratch/py.log")"

# Nothing of the checkout or the build may have leaked into the packages.
if grep -rlF -e "$source_root" -e "$build" "$root" > "$scratch/leaks"; then
  cat "$scratch/leaks"
  fail "files in the packages name the build or source tree"
fi
echo "check_debs: packages $version pass"
