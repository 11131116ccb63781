#!/usr/bin/env bash
# proj-aarch64.sh DIR: Debian's own arm64 PROJ (libproj-dev, libproj25 and
# every library libproj25 needs) unpacked into the sysroot DIR/sysroot, to
# link and run the georeferencing library for 64-bit ARM Linux; with them
# expat (libexpat1-dev, libexpat1) for the E57 file reader. The C and C++
# runtime come from the cross toolchain (/usr/aarch64-linux-gnu), so libc6,
# libstdc++6 and libgcc-s1 are left out; so are packages for every
# architecture (proj-data: this machine's /usr/share/proj is the same).
# A build finds this PROJ with pkg-config: libproj-dev's CMake package
# refuses a cross build, as Debian built it natively.
#
# A finished sysroot leaves DIR/sysroot/.stamp; a rerun with the same recipe
# does nothing.
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
recipe="libproj25 libproj-dev libexpat1-dev bookworm arm64; $(sha256sum "$0" | cut -c1-16)"
. "$here/private-apt.sh"
up_to_date proj-aarch64 "$dir/sysroot/.stamp" "$recipe" && exit 0
rm -rf "$dir"
mkdir -p "$dir/debs" "$dir/sysroot"
dir=$(cd "$dir" && pwd)

private_apt "$dir/apt" deb arm64
toolchain_runtime="^(libc6|libgcc-s1|libstdc\+\+6|gcc-12-base)$"
mapfile -t closure < <(apt-cache -c "$dir/apt/apt.conf" depends --recurse --no-recommends \
    --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances libproj25 libexpat1 |
  grep -v '^[ <]' | sort -u | grep -Ev "$toolchain_runtime")
(cd "$dir/debs" && papt download -qq libproj-dev libexpat1-dev "${closure[@]}")
for deb in "$dir"/debs/*_arm64.deb; do
  dpkg -x "$deb" "$dir/sysroot"
done
# Absolute links (libexpat.so -> /lib/aarch64-linux-gnu/…) would point out of
# the sysroot: each now points at its target inside it.
find "$dir/sysroot" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  ln -sfnr "$dir/sysroot$(readlink "$link")" "$link"
done
# proj.pc's Requires.private (SQLite, libtiff, curl) serve static linking
# only, and their -dev packages are not here: pkg-config would refuse proj.
sed -i '/^Requires.private:/d' "$dir/sysroot/usr/lib/aarch64-linux-gnu/pkgconfig/proj.pc"
echo "$recipe" >"$dir/sysroot/.stamp"
echo "proj-aarch64: $(ls "$dir"/debs/*_arm64.deb | wc -l) packages unpacked into $dir/sysroot"
