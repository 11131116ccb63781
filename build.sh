#!/usr/bin/env bash
# Quick start and developer entry point.
#   ./build.sh demo [args]   build, then run the example host (built-in sample unless args name a file)
#   ./build.sh test          build, then run every test through ctest
#   ./build.sh asan          the tests again, built with AddressSanitizer + UBSan
#   ./build.sh tsan          the concurrency tests, built with ThreadSanitizer
#   ./build.sh fuzz [secs]   build the libFuzzer targets with clang and run each for secs (default 30)
#   ./build.sh bench         build and run the benchmarks (Release)
#   ./build.sh package       Debian packages from a Release build for /usr, checked
#                            with lintian and installed into a scratch root to be tried
#   ./build.sh windows       cross-build the four PROJ-free libraries as Windows DLLs
#                            with mingw-w64 and run their tests under wine
#   ./build.sh aarch64       cross-build them for 64-bit ARM Linux and run their
#                            tests under qemu-aarch64
#   ./build.sh format [fix]  check the layout of every C/C++ file with clang-format (fix: rewrite)
# Each mode first installs the Debian packages that are missing.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-test}
[ $# -gt 0 ] && shift

packages=(build-essential cmake ninja-build pkg-config binutils
          libgtest-dev libgmock-dev libbenchmark-dev
          libproj-dev proj-data libstreamvbyte-dev libexpat1-dev
          clang libclang-rt-14-dev
          python3 python3-numpy python3-pytest python3-distributed
          nlohmann-json3-dev libpng-dev abigail-tools python3-clang-14 libclang1-14)
# Packaging only: dpkg-shlibdeps and lintian are heavy for a test run.
[ "$mode" = package ] && packages+=(dpkg-dev lintian)
# The cross builds' tools, installed only for their modes; GoogleTest is
# built for the target from Debian's sources (googletest).
case "$mode" in
  windows) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest) ;;
  aarch64) packages+=(g++-aarch64-linux-gnu qemu-user googletest) ;;
  format) packages=(clang-format git) ;;
esac

install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# VORDA_JOBS caps the parallel jobs (several builds sharing one machine).
jobs=${VORDA_JOBS:-$(nproc 2>/dev/null || echo 2)}

# configure DIR [cmake args…]: configure and build into DIR with all cores.
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

# The libraries that need nothing beyond the C++ runtime; the georeferencing
# library needs a PROJ built for the target, which Debian does not ship.
cross_libraries="point_quantize;e57_pack;index_delta;index32"

# cross_build DIR TOOLCHAIN: GoogleTest from /usr/src/googletest, then the
# four libraries and their tests, both built for the target; ctest runs the
# tests through the toolchain's emulator.
cross_build() {
  local dir=$1 toolchain=$PWD/cmake/toolchains/$2.cmake
  cmake -S /usr/src/googletest -B "$dir/_deps/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PWD/$dir/_deps/googletest-install"
  cmake --build "$dir/_deps/googletest" -j "$jobs"
  cmake --install "$dir/_deps/googletest" >/dev/null
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DGTest_DIR="$PWD/$dir/_deps/googletest-install/lib/cmake/GTest" \
    -DVORDA_LIBRARIES="$cross_libraries" -DVORDA_BUILD_EXAMPLES=OFF
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

# The georeferencing library needs a PROJ for Windows, which is not built
# here; its sources and tests are compiled for Windows against PROJ's header
# alone, so that their Windows branches keep compiling.
georeference_windows_compile_check() {
  local inc=build-windows/_deps/proj-header f
  mkdir -p "$inc"
  cp /usr/include/proj.h /usr/include/proj_symbol_rename.h "$inc/"
  for f in georeference/src/*.cpp georeference/tests/*.cpp tests/concurrency/georeference_*.cpp; do
    x86_64-w64-mingw32-g++-posix -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
      -Igeoreference/include -Igeoreference/src -Itests/concurrency -I"$inc" \
      -Ibuild-windows/_deps/googletest-install/include -DVORDA_GEOREFERENCE_BUILD \
      -DVORDA_PROJ_DATA_DIR='""' "$f"
  done
  echo "georeference sources and tests compile for Windows"
}

install_missing
case "$mode" in
  demo)
    configure build -DCMAKE_BUILD_TYPE=Release
    ./build/bin/vorda_demo "$@"
    ;;
  test)
    configure build -DCMAKE_BUILD_TYPE=Release
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  asan)
    configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORDA_SANITIZE=address,undefined
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs"
    ;;
  tsan)
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORDA_SANITIZE=thread
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L concurrency
    ;;
  fuzz)
    CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORDA_BUILD_FUZZ=ON -DVORDA_BUILD_TESTS=OFF -DVORDA_BUILD_EXAMPLES=OFF
    fuzz/run.sh build-fuzz "${1:-30}"
    ;;
  bench)
    configure build-bench -DCMAKE_BUILD_TYPE=Release -DVORDA_BUILD_BENCH=ON -DVORDA_BUILD_TESTS=OFF
    for b in build-bench/bench/bench_*; do
      [ -x "$b" ] && "$b" "$@"
    done
    ;;
  package)
    # Debian's hardening flags (CMake reads no CPPFLAGS); the Release flags
    # still decide optimisation.
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
    configure build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DVORDA_BUILD_TESTS=OFF -DVORDA_BUILD_EXAMPLES=OFF
    rm -rf build-package/packages
    (cd build-package && cpack -G DEB)
    lintian --fail-on error,warning build-package/packages/*.deb
    tests/package/install_test.sh build-package
    ;;
  windows)
    # wine without a display, in a prefix of this build's own, quiet, and
    # without the prompts to install its .NET and HTML engines.
    export WINEPREFIX=$PWD/build-windows/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p build-windows
    # Made once before anything runs, so that parallel test discovery does
    # not race to create it.
    [ -f "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot --init 2>/dev/null
    cross_build build-windows mingw-w64-x86_64
    georeference_windows_compile_check
    /usr/lib/wine/wineserver64 -w
    ;;
  aarch64)
    cross_build build-aarch64 aarch64-linux-gnu
    ;;
  format)
    # Every C and C++ file the repository tracks, laid out by .clang-format;
    # "./build.sh format fix" rewrites them instead of failing.
    if [ "${1:-}" = fix ]; then
      git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format -i
    else
      git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
    fi
    ;;
  *)
    echo "usage: $0 demo|test|asan|tsan|fuzz|bench|package|windows|aarch64|format [fix]" >&2
    exit 2
    ;;
esac
