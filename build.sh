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
          nlohmann-json3-dev libpng-dev abigail-tools)
# Packaging only: dpkg-shlibdeps and lintian are heavy for a test run.
[ "$mode" = package ] && packages+=(dpkg-dev lintian)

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

jobs=$(nproc 2>/dev/null || echo 2)

# configure DIR [cmake args…]: configure and build into DIR with all cores.
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
}

install_missing
case "$mode" in
  demo)
    configure build -DCMAKE_BUILD_TYPE=Release
    ./build/examples/vorda_demo "$@"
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
    lintian --fail-on error build-package/packages/*.deb
    tests/package/check_debs.sh build-package
    ;;
  *)
    echo "usage: $0 demo|test|asan|tsan|fuzz|bench|package" >&2
    exit 2
    ;;
esac
