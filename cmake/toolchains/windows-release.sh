#!/usr/bin/env bash
# windows-release.sh BUILD: the Windows release of a finished mingw-w64 build
# (./build.sh windows), BUILD/vorda-<version>-win-x64.zip:
#   bin/       the five DLLs and PROJ's, stripped (each of ours carries a
#              VERSIONINFO resource with the release version)
#   include/   the five public headers
#   lib/       per DLL a .def file and an MSVC import library made from it
#   readers/   the host-side E57 and LAS file readers, bin/, include/ and
#              lib/ as above (the LAS reader needs PROJ's DLL of bin/)
#   share/proj proj.db and Debian's EGM96 grid (egm96_15.gtx)
#   licenses/  this project's licence, PROJ's, the grid's, SQLite's and
#              expat's notices
#   nuget/     the .NET package (dotnet/pack.sh into BUILD/nuget), when the
#              tree has its packer and the machine dotnet
#   README.txt how a C, C++ or .NET host uses it
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
triple=x86_64-w64-mingw32
proj=$build/_deps/proj
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=vorda-$version-win-x64
stage=$build/release/$name
rm -rf "$build/release" "$build/$name.zip"
mkdir -p "$stage"/{bin,include/vorda,lib,share/proj,licenses} "$stage"/readers/{bin,include/vorda,lib}

# add_dll TO FOLDER DLL: the stripped DLL, its header and its .def and import
# library into TO/bin, TO/include/vorda and TO/lib.
add_dll() {
  local to=$1 folder=$2 dll=$3
  $triple-strip --strip-all -o "$to/bin/$dll.dll" "$build/bin/$dll.dll"
  cp "$root/$folder"/include/vorda/*.h "$to/include/vorda/"
  # The .def lists exactly what the exports test holds the DLL to.
  { echo "LIBRARY $dll.dll"; echo "EXPORTS"; grep -E '^[a-z0-9_]+$' "$root/$folder/exports.txt" | sed 's/^/    /'; } \
    >"$to/lib/$dll.def"
  $triple-dlltool -m i386:x86-64 -d "$to/lib/$dll.def" -D "$dll.dll" -l "$to/lib/$dll.lib"
}
# library folder : DLL name
libraries="point_quantize:VordaPointQuantizeNative e57_pack:VordaE57PackNative
  index_delta:VordaIndexDeltaNative index32:VordaIndex32Native georeference:VordaGeoreferenceNative"
for entry in $libraries; do
  add_dll "$stage" "${entry%%:*}" "${entry#*:}"
done
# The file readers, host-side code apart from the five.
for entry in readers/e57_file:VordaE57File readers/las_file:VordaLasFile; do
  add_dll "$stage/readers" "${entry%%:*}" "${entry#*:}"
done
proj_dll=$(cd "$build/bin" && ls libproj_*.dll)
$triple-strip --strip-all -o "$stage/bin/$proj_dll" "$build/bin/$proj_dll"

cp "$proj/install/share/proj/proj.db" /usr/share/proj/egm96_15.gtx "$stage/share/proj/"
cp "$root/LICENSE" "$stage/licenses/LICENSE.txt"
cp "$proj/install/share/doc/proj/COPYING" "$stage/licenses/PROJ-COPYING.txt"
# Debian's copyright file of PROJ: also the notice of the grids it ships
# (the EGM96 grid among them: public domain).
cp "$proj"/src/proj-*/debian/copyright "$stage/licenses/PROJ-Debian-copyright.txt"
cp "$proj"/src/sqlite3-*/debian/copyright "$stage/licenses/SQLite-Debian-copyright.txt"
# expat, linked into the E57 reader (cmake/toolchains/expat-windows.sh).
cp "$build"/_deps/expat/src/expat-*/expat/COPYING "$stage/licenses/expat-COPYING.txt"
cp "$build"/_deps/expat/src/expat-*/debian/copyright "$stage/licenses/expat-Debian-copyright.txt"
sed "s/@VERSION@/$version/g; s/@PROJ_DLL@/$proj_dll/g" "$here/windows-release-README.txt" >"$stage/README.txt"
# The .NET package, when the tree has its packer (and the machine dotnet):
# win-x64 from the stripped DLLs and proj.db, linux-x64 from this machine's
# build (build/lib) when there is one.
rm -f "$build"/nuget/*.nupkg
if [ -f "$root/dotnet/pack.sh" ]; then
  native=$build/release/native-win-x64
  mkdir -p "$native"
  cp "$stage"/bin/*.dll "$stage/share/proj/proj.db" "$native/"
  linux=()
  [ -d "$root/build/lib" ] && linux=(--linux "$root/build/lib")
  bash "$root/dotnet/pack.sh" --out "$build/nuget" --windows "$native" "${linux[@]}"
fi
if compgen -G "$build/nuget/*.nupkg" >/dev/null; then
  mkdir -p "$stage/nuget"
  cp "$build"/nuget/*.nupkg "$stage/nuget/"
fi
# Windows line ends for the texts a Windows user opens.
for text in "$stage"/README.txt "$stage"/licenses/*.txt "$stage"/lib/*.def "$stage"/readers/lib/*.def; do
  sed -i 's/\r$//; s/$/\r/' "$text"
done
(cd "$build/release" && cmake -E tar cf "$build/$name.zip" --format=zip "$name")
rm -rf "$build/release/native-win-x64"
echo "windows-release: $build/$name.zip"
