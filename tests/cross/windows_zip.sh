#!/usr/bin/env bash
# windows_zip.sh ZIP WINE E57_WRITER: the Windows release as a host meets it.
# Unpacks the zip into a folder whose name has non-ASCII characters, checks
# what it holds (every DLL stripped, importing system DLLs only, each .lib
# naming its DLL's exports), then builds two hosts apart from the project
# with the release's headers only, and runs them under WINE:
#   zip_host.c         loads the DLLs by LoadLibraryExW, calls each library,
#                      reads their version resources, opens the release's
#                      PROJ data directory by its UTF-8 path, and reads an
#                      E57 file (made by E57_WRITER, the build's
#                      e57_write_sample.exe) and a LAS file of its own by
#                      non-ASCII paths with the two file readers
#   zip_linked_host.cpp links the DLLs through the release's import libraries
set -euo pipefail
# wine turns a program's arguments and file names from UTF-8 into Windows'
# UTF-16 only under a UTF-8 locale; a Windows host has UTF-16 names anyway.
export LC_ALL=C.UTF-8
zip=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
wine=$2
writer=$3
here=$(cd "$(dirname "$0")" && pwd)
triple=x86_64-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpacked="$work/Vorda données Ωmega 測量"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
release=$(echo "$unpacked"/vorda-*-win-x64)
fail() { echo "windows_zip: $*" >&2; exit 1; }

for f in README.txt include/vorda/georeference.h share/proj/proj.db share/proj/egm96_15.gtx \
         licenses/LICENSE.txt licenses/PROJ-COPYING.txt licenses/PROJ-Debian-copyright.txt \
         readers/include/vorda/e57_file.h readers/include/vorda/las_file.h \
         licenses/expat-COPYING.txt licenses/expat-Debian-copyright.txt; do
  [ -s "$release/$f" ] || fail "$f missing"
done
grep -q "public domain" "$release/licenses/PROJ-Debian-copyright.txt" || fail "no notice for the grids"
dlls=(VordaPointQuantizeNative VordaE57PackNative VordaIndexDeltaNative VordaIndex32Native VordaGeoreferenceNative)
readers=(VordaE57File VordaLasFile)
for dll in "${dlls[@]}" $(cd "$release/bin" && ls libproj_*.dll | sed 's/\.dll$//') "${readers[@]/#/readers/}"; do
  file=$release/bin/$dll.dll
  [[ $dll == readers/* ]] && file=$release/readers/bin/${dll#readers/}.dll
  [ -f "$file" ] || fail "$dll.dll missing"
  # (grep reads to the end: with pipefail an early exit would hide a match.)
  $triple-objdump -h "$file" | grep ' \.debug' >/dev/null && fail "$dll.dll is not stripped"
  $triple-objdump -t "$file" | grep '^\[' >/dev/null && fail "$dll.dll keeps a symbol table"
  $triple-objdump -p "$file" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z' | while read -r import; do
    case "$import" in
      kernel32.dll|msvcrt.dll|shell32.dll|libproj_*.dll) ;;
      *) fail "$dll.dll needs $import" ;;
    esac
  done
done
for dll in "${dlls[@]}" "${readers[@]/#/readers/}"; do
  # The import library names the DLL and every name of the .def.
  lib=$release/lib/$dll
  [[ $dll == readers/* ]] && dll=${dll#readers/} lib=$release/readers/lib/$dll
  names=$(grep -E '^ +[a-z0-9_]+' "$lib.def" | tr -d ' \r' | sort)
  members=$($triple-nm "$lib.lib" | sed -n 's/^0* T \([a-z0-9_]*\)$/\1/p' | sort -u)
  [ "$names" = "$members" ] || fail "$dll.lib does not hold the exports of $dll.def"
  strings "$lib.lib" | grep -x "$dll.dll" >/dev/null || fail "$dll.lib does not name $dll.dll"
done

# The .NET package, when the release carries one, holds the same DLLs.
for nupkg in "$release"/nuget/*.nupkg; do
  [ -f "$nupkg" ] || continue
  listing=$(cmake -E tar tf "$nupkg")
  for dll in "${dlls[@]}" $(cd "$release/bin" && ls libproj_*.dll | sed 's/\.dll$//'); do
    grep -x "runtimes/win-x64/native/$dll.dll" <<<"$listing" >/dev/null || fail "$(basename "$nupkg") lacks $dll.dll"
  done
done

# The hosts, built as a host's own project would, outside this tree.
$triple-gcc-posix -std=c99 -Wall -Wextra -Werror -municode -O1 -I"$release/include" -I"$release/readers/include" \
  "$here/zip_host.c" -o "$work/zip_host.exe" -lversion
mkdir -p "$work/app"
cp "$release"/bin/*.dll "$release"/readers/bin/*.dll "$work/app/"
$triple-g++-posix -std=c++17 -Wall -Wextra -Werror -O1 -static -I"$release/include" -I"$release/readers/include" \
  "$here/zip_linked_host.cpp" -o "$work/app/zip_linked_host.exe" "$release"/lib/*.lib "$release"/readers/lib/*.lib
# The E57 sample, written by an ASCII name (the writer takes its argument in
# the ANSI code page), then moved beside the release.
"$wine" "$writer" "Z:$(echo "$work/sample.e57" | tr / '\\')" >/dev/null
sample="$unpacked/relevé Ωmega 測.e57"
mv "$work/sample.e57" "$sample"
"$wine" "$work/zip_host.exe" "Z:$(echo "$release" | tr / '\\')" "Z:$(echo "$sample" | tr / '\\')" | tr -d '\r'
(cd "$work/app" && "$wine" ./zip_linked_host.exe | tr -d '\r')
echo "windows_zip: $(basename "$zip") works for a C and a C++ host"
