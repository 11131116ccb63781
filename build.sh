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
#   ./build.sh windows       cross-build the five libraries and the file readers as
#                            Windows DLLs with mingw-w64 (PROJ and expat built from
#                            Debian's sources), run their tests under wine, and make
#                            the release zip
#   ./build.sh aarch64       cross-build them for 64-bit ARM Linux (Debian's arm64
#                            PROJ and expat) and run their tests under qemu-aarch64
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
# The browser viewer: node and npm build it (a node that came without the
# Debian packages is used as it is), chromium runs its browser test.
packages+=(chromium)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
# Packaging only: dpkg-shlibdeps and lintian are heavy for a test run.
[ "$mode" = package ] && packages+=(dpkg-dev lintian)
# The cross builds' tools, installed only for their modes; GoogleTest is
# built for the target from Debian's sources (googletest), and so is PROJ for
# Windows (its build needs sqlite3 and SQLite's needs tclsh).
case "$mode" in
  windows) packages+=(g++-mingw-w64-x86-64-posix wine64 googletest dpkg-dev sqlite3 tcl) ;;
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
    # Another apt running on the machine holds its locks: wait for them, up
    # to 15 minutes. install waits for dpkg's lock by itself; update does not
    # wait for the lists' lock, so it is tried again while that is taken.
    local deadline=$((SECONDS + 900)) log
    log=$(mktemp)
    until apt-get update >"$log" 2>&1; do
      if ! grep -q 'Could not get lock' "$log" || [ $SECONDS -ge $deadline ]; then
        cat "$log" >&2
        rm -f "$log"
        return 1
      fi
      sleep 5
    done
    cat "$log"
    rm -f "$log"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
      --no-install-recommends "${missing[@]}"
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

# cross_build DIR TOOLCHAIN [cmake args…]: GoogleTest from
# /usr/src/googletest, then the five libraries and their tests, both built for
# the target; ctest runs the tests through the toolchain's emulator.
cross_build() {
  local dir=$1 toolchain=$PWD/cmake/toolchains/$2.cmake
  shift 2
  cmake -S /usr/src/googletest -B "$dir/_deps/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PWD/$dir/_deps/googletest-install"
  cmake --build "$dir/_deps/googletest" -j "$jobs"
  cmake --install "$dir/_deps/googletest" >/dev/null
  configure "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DGTest_DIR="$PWD/$dir/_deps/googletest-install/lib/cmake/GTest" \
    -DVORDA_BUILD_EXAMPLES=OFF "$@"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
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
      -DVORDA_BUILD_TESTS=OFF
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
    # PROJ for Windows, built once into the build folder; the tests' data
    # directory holds its proj.db and Debian's grids that the tests use
    # (EGM96, BETA2007, NZGD2000), named as a host names it (a Z: path).
    proj=$PWD/build-windows/_deps/proj
    cmake/toolchains/proj-windows.sh "$proj" "$jobs"
    mkdir -p "$proj/data"
    cp -u "$proj/install/share/proj/proj.db" /usr/share/proj/egm96_15.gtx \
      /usr/share/proj/BETA2007.gsb /usr/share/proj/nzgd2kgrid0005.gsb "$proj/data/"
    # expat for the E57 file reader, static, also from Debian's sources.
    expat=$PWD/build-windows/_deps/expat
    cmake/toolchains/expat-windows.sh "$expat" "$jobs"
    cross_build build-windows mingw-w64-x86_64 -DPROJ_DIR="$proj/install/lib/cmake/proj" \
      -DVORDA_PROJ_DATA_DIR="Z:$proj/data" -Dexpat_DIR="$(echo "$expat"/install/lib/cmake/expat-*)"
    # The release zip, then a C and a C++ host built apart try it.
    cmake/toolchains/windows-release.sh build-windows
    tests/cross/windows_zip.sh build-windows/vorda-*-win-x64.zip /usr/lib/wine/wine64 \
      build-windows/bin/e57_write_sample.exe
    /usr/lib/wine/wineserver64 -w
    ;;
  aarch64)
    # Debian's arm64 PROJ, unpacked into a sysroot of the build folder.
    cmake/toolchains/proj-aarch64.sh build-aarch64/_deps/proj
    cross_build build-aarch64 aarch64-linux-gnu \
      -DVORDA_TARGET_SYSROOT="$PWD/build-aarch64/_deps/proj/sysroot"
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
