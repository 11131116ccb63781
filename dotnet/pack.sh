#!/usr/bin/env bash
# Makes the Vorda.Interop NuGet package: the library for netstandard2.0 and
# net8.0, with the native libraries of the builds given.
#
#   dotnet/pack.sh --out DIR [--linux DIR] [--windows DIR] [--version X.Y.Z]
#                  [--build-dir DIR --no-restore]
#
#   --out DIR      the package lands in DIR (Vorda.Interop.X.Y.Z.nupkg)
#   --build-dir D  the .NET build's obj/ and bin/ (default DIR/build/ of --out);
#                  --no-restore when D was restored before
#   --linux DIR    a Linux x86-64 build's library folder (libVordaXNative.so):
#                  runtimes/linux-x64/native/
#   --windows DIR  a Windows build's folder with VordaXNative.dll, PROJ's DLL
#                  (libproj*.dll) and proj.db: runtimes/win-x64/native/
# A platform whose folder is not given, or lacks a library, is left out of the
# package with a message. The version defaults to the project's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out="" build="" linux="" windows="" version="" restore=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --linux) linux=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --no-restore) restore=(--no-restore); shift ;;
    *) echo "usage: $0 --out DIR [--linux DIR] [--windows DIR] [--version X.Y.Z] [--build-dir DIR --no-restore]" >&2
       exit 2 ;;
  esac
done
[ -n "$out" ] || { echo "$0: --out DIR is required" >&2; exit 2; }
if ! command -v dotnet >/dev/null; then
  echo "dotnet not found: no .NET package made"
  exit 0
fi
[ -n "$version" ] || version=$(sed -n 's/^project(Vorda VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ -n "$build" ] || build=$out/build
mkdir -p "$build"
build=$(cd "$build" && pwd)
libs=(VordaPointQuantizeNative VordaE57PackNative VordaIndexDeltaNative VordaIndex32Native VordaGeoreferenceNative)

# The native files are staged under their load names, so that the package
# holds plain files (no links) named as the runtime asks for them.
stage=$out/native-stage
rm -rf "$stage"
props=()
if [ -n "$linux" ]; then
  mkdir -p "$stage/linux-x64"
  for l in "${libs[@]}"; do
    if [ ! -e "$linux/lib$l.so" ]; then
      echo "pack: $linux/lib$l.so missing: the package carries no linux-x64 libraries"
      rm -rf "$stage/linux-x64"
      break
    fi
    cp -L "$linux/lib$l.so" "$stage/linux-x64/"
  done
  [ -d "$stage/linux-x64" ] && props+=("--property:VordaLinuxNativeDir=$stage/linux-x64/")
else
  echo "pack: no Linux build given: the package carries no linux-x64 libraries"
fi
if [ -n "$windows" ]; then
  mkdir -p "$stage/win-x64"
  for f in "${libs[@]/%/.dll}" proj.db; do
    if [ ! -e "$windows/$f" ]; then
      echo "pack: $windows/$f missing: the package carries no win-x64 libraries"
      rm -rf "$stage/win-x64"
      break
    fi
    cp -L "$windows/$f" "$stage/win-x64/"
  done
  if [ -d "$stage/win-x64" ]; then
    proj=$(find "$windows" -maxdepth 1 -name 'libproj*.dll' | head -n 1)
    if [ -z "$proj" ]; then
      echo "pack: no PROJ DLL (libproj*.dll) in $windows: the package carries no win-x64 libraries"
      rm -rf "$stage/win-x64"
    else
      cp -L "$proj" "$stage/win-x64/"
      props+=("--property:VordaWindowsNativeDir=$stage/win-x64/")
    fi
  fi
else
  echo "pack: no Windows build given: the package carries no win-x64 libraries"
fi

rm -f "$out"/Vorda.Interop.*.nupkg
# No build servers are left behind; the trailing slash keeps the CLI from
# taking a folder named "dotnet" for something else.
dotnet pack "$here/src/Vorda.Interop.csproj" -c Release --nologo -v quiet --disable-build-servers -m:2 \
  "${restore[@]}" "--property:VordaBuildDir=$build/" "--property:PackageOutputPath=$out/" \
  "--property:Version=$version" "${props[@]}"
echo "pack: $out/Vorda.Interop.$version.nupkg"
