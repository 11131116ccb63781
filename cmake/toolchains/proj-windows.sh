#!/usr/bin/env bash
# proj-windows.sh DIR JOBS: PROJ as a Windows DLL, built from Debian's own
# sources with the project's mingw-w64 toolchain, installed into DIR/install
# (bin/libproj_*.dll, lib/libproj.dll.a, include/, lib/cmake/proj/,
# share/proj/proj.db). SQLite is compiled into the DLL from its amalgamation,
# so the DLL needs only system DLLs.
#
# A finished build leaves DIR/install/.stamp naming what went into it; a rerun
# with the same recipe does nothing.
set -euo pipefail
dir=$1
jobs=${2:-2}
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
# The recipe: changing any of it rebuilds.
recipe="proj sqlite3 bookworm; static sqlite; $(sha256sum "$0" "$toolchain" | cut -c1-16 | tr '\n' ' ')"
. "$here/private-apt.sh"
up_to_date proj-windows "$dir/install/.stamp" "$recipe" && exit 0
rm -rf "$dir"
mkdir -p "$dir/src"
dir=$(cd "$dir" && pwd)

# Sources: whatever versions Debian's bookworm and its security updates carry
# (PROJ 9.1.1 and SQLite 3.40.1), Debian's patches applied.
private_apt "$dir/apt" deb-src
debian_sources "$dir/src" proj sqlite3
proj_src=$(echo "$dir"/src/proj-*)
sqlite_src=$(echo "$dir"/src/sqlite3-*)

# SQLite's amalgamation is generated natively (tclsh), then compiled for
# Windows into a static library.
mkdir -p "$dir/sqlite" "$dir/sqlite-win/include" "$dir/sqlite-win/lib"
(cd "$dir/sqlite" && "$sqlite_src/configure" --disable-tcl >configure.log 2>&1 &&
   make sqlite3.c >make.log 2>&1) || { cat "$dir/sqlite/"*.log >&2; exit 1; }
cp "$dir/sqlite/sqlite3.h" "$dir/sqlite-win/include/"
$triple-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
  -c "$dir/sqlite/sqlite3.c" -o "$dir/sqlite-win/sqlite3.o"
$triple-ar rcs "$dir/sqlite-win/lib/libsqlite3.a" "$dir/sqlite-win/sqlite3.o"

# The DLL links the C++ runtime and SQLite in and re-exports none of them:
# without --exclude-libs the runtime's symbols (_Unwind_Resume among them)
# leave the DLL too, and a static program linking it finds them twice. The
# linker flags given here replace the toolchain's, so its static-runtime
# flags are repeated.
static_flags="-static -static-libgcc -static-libstdc++"
cmake -S "$proj_src" -B "$dir/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$dir/install" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_APPS=OFF -DBUILD_TESTING=OFF \
  -DENABLE_TIFF=OFF -DENABLE_CURL=OFF -DEXE_SQLITE3=/usr/bin/sqlite3 \
  -DSQLITE3_INCLUDE_DIR="$dir/sqlite-win/include" \
  -DSQLITE3_LIBRARY="$dir/sqlite-win/lib/libsqlite3.a" \
  -DCMAKE_SHARED_LINKER_FLAGS="$static_flags -Wl,--exclude-libs,ALL" \
  -DCMAKE_EXE_LINKER_FLAGS="$static_flags" >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log" >&2; exit 1; }
cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1 || { tail -50 "$dir/build.log" >&2; exit 1; }
cmake --install "$dir/build" >/dev/null
echo "$recipe" >"$dir/install/.stamp"
echo "proj-windows: built $(basename "$proj_src") with $(basename "$sqlite_src") into $dir/install"
