#!/usr/bin/env bash
# expat-windows.sh DIR JOBS: expat as a static Windows library, built from
# Debian's own sources with the project's mingw-w64 toolchain, installed into
# DIR/install (lib/libexpat.a, include/, lib/cmake/expat-*/). The E57 file
# reader links it in, so its DLL needs only system DLLs; expat's CMake
# package gives its users XML_STATIC, without which expat.h declares its
# functions as DLL imports.
#
# A finished build leaves DIR/install/.stamp naming what went into it; a rerun
# with the same recipe does nothing.
set -euo pipefail
dir=$1
jobs=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
# The recipe: changing any of it rebuilds.
recipe="expat bookworm; static; $(sha256sum "$0" "$toolchain" | cut -c1-16 | tr '\n' ' ')"
. "$here/private-apt.sh"
up_to_date expat-windows "$dir/install/.stamp" "$recipe" && exit 0
rm -rf "$dir"
mkdir -p "$dir/src"
dir=$(cd "$dir" && pwd)

# Sources: whatever version Debian's bookworm and its security updates carry
# (expat 2.5.0), Debian's patches applied.
private_apt "$dir/apt" deb-src
debian_sources "$dir/src" expat
expat_src=$(echo "$dir"/src/expat-*/expat)

cmake -S "$expat_src" -B "$dir/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
  -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log" >&2; exit 1; }
# Debian builds expat with its configure script, which defines XML_DTD and
# XML_NS as 1, and its security patches test "#if XML_DTD == 1"; the CMake
# build defines them empty. Given as configure would.
sed -i 's/^#define \(XML_DTD\|XML_NS\)$/#define \1 1/' "$dir/build/expat_config.h"
grep -qx '#define XML_DTD 1' "$dir/build/expat_config.h" || { echo "expat-windows: no XML_DTD in expat_config.h" >&2; exit 1; }
cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
cmake --install "$dir/build" >/dev/null
echo "$recipe" >"$dir/install/.stamp"
echo "expat-windows: built $(basename "$(dirname "$expat_src")") into $dir/install"
