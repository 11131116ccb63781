#!/bin/sh
# Runs inside the Debian 12 root of install_test.sh: installs the packages of
# /tmp/debs with apt, tries them as a user would, purges them, and checks
# that nothing of them is left.
#   inside_root.sh VERSION
set -eu
version=$1
major=${version%%.*}
export DEBIAN_FRONTEND=noninteractive
cd /tmp/work
fail() { echo "install_test (in the root): $*" >&2; exit 1; }

# Every file outside the places apt, logs and this test write to.
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /tmp -o -path /var/lib/apt \
    -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log -o -path /root \) -prune \
    -o -print | sort
}
snapshot > /tmp/before

apt-get -q update > /tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "apt-get update"; }
apt-get -q install -y --no-install-recommends /tmp/debs/*.deb > /tmp/apt.log 2>&1 ||
  { cat /tmp/apt.log; fail "apt-get install of the packages"; }
packages=$(for d in /tmp/debs/*.deb; do dpkg-deb -f "$d" Package; done)

# Each library under its full version, with its soname link.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for lib in VordaPointQuantizeNative VordaE57PackNative VordaIndexDeltaNative VordaIndex32Native \
  VordaGeoreferenceNative VordaE57File VordaLasFile; do
  [ -f "/usr/lib/$multiarch/lib$lib.so.$version" ] || fail "lib$lib.so.$version is not installed"
  [ -L "/usr/lib/$multiarch/lib$lib.so.$major" ] || fail "no soname link lib$lib.so.$major"
done

# pkg-config: every module, and a consumer built with its flags alone.
got=$(pkg-config --modversion vorda-index32)
[ "$got" = "$version" ] || fail "pkg-config says $got"
flags=$(pkg-config --cflags --libs vorda-point-quantize vorda-e57-pack vorda-index-delta \
  vorda-index32 vorda-georeference vorda-e57-file vorda-las-file) || fail "pkg-config --cflags --libs"
# shellcheck disable=SC2086  # the flags are words
cc consumer.c -o consumer_pc "-DVORDA_EXPECT_VERSION=\"$version\"" $flags
./consumer_pc

# CMake: find_package(Vorda <version> EXACT) with every component.
cmake -S . -B build -DVORDA_EXPECT_VERSION="$version" -DCMAKE_BUILD_TYPE=Release > cmake.log 2>&1 ||
  { cat cmake.log; fail "consumer configure"; }
cmake --build build > build.log 2>&1 || { cat build.log; fail "consumer build"; }
build/consumer

# Python, as root: the example, and read_e57 on a two-scan file.
python3 /usr/share/doc/python3-vorda/examples/split_and_quantize.py > py.log ||
  { cat py.log; fail "the Python example"; }
python3 -c "
import vorda
n = sum(len(records) for _, records in vorda.read_e57('two_scans.e57'))
assert n == 2600, n
assert vorda.__version__ == '$version', vorda.__version__
print('read_e57 gave', n, 'records')"

# The tools: a tile set from a small text scan, served with the viewer.
awk 'BEGIN { for (i = 0; i < 5000; i++) printf "%.3f %.3f %.3f 7 200 100 50\n", i % 71, (i * 7) % 53, i % 13 }' \
  > scan.txt
vorda_lod scan.txt --out tiles --quiet --sample 500 --leaf 1000 || fail "vorda_lod"
[ -s tiles/tileset.json ] && [ -s tiles/points.bin ] || fail "vorda_lod wrote no tile set"
vorda_lod serve tiles --port 0 > serve.log 2>&1 &
server=$!
python3 - <<'PY' || { kill "$server"; cat serve.log; fail "vorda_lod serve"; }
import json, re, time, urllib.request
for _ in range(100):
    m = re.search(r"http://\S+/", open("serve.log").read())
    if m:
        break
    time.sleep(0.05)
url = m.group(0)
assert b"<canvas" in urllib.request.urlopen(url).read()
assert json.load(urllib.request.urlopen(url + "tileset.json"))["points"] == 5000
print("vorda_lod serve gave the viewer and the tile set at", url)
PY
kill "$server"
wait "$server" 2>/dev/null || true

# Purge: the packages, then what apt installed for them alone.
# shellcheck disable=SC2086  # one package a word
apt-get -q purge -y $packages > /tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "purge"; }
apt-get -q autoremove --purge -y > /tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "autoremove"; }
snapshot > /tmp/after
if ! diff /tmp/before /tmp/after > /tmp/left; then
  grep '^>' /tmp/left | head -n 30
  fail "files outlived the purge (lines with > above)"
fi
echo "install_test (in the root): installed, used and purged: $(echo $packages | wc -w) packages"
