#!/usr/bin/env bash
# Packages the Windows build: dist/zum7700-server-<version>-win64.zip with zum7700-server.exe,
# zumctl.exe, the data files, a default zum7700.toml and README-windows.md. Builds the
# windows preset first (scripts/build-windows-deps.sh and the preset, as the Windows stage of
# scripts/run-tests.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(sed -n 's/^project(zum7700 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
scripts/build-windows-deps.sh
cmake --preset windows
cmake --build --preset windows -j "$(nproc)" --target zum7700-server zumctl

name=zum7700-server-$version-win64
stage=$root/build/windows/package/$name
rm -rf "$stage" && mkdir -p "$stage/data" "$root/dist"
cp build/windows/bin/zum7700-server.exe build/windows/bin/zumctl.exe "$stage/"
x86_64-w64-mingw32-strip "$stage/zum7700-server.exe" "$stage/zumctl.exe"
cp data/*.sql "$stage/data/"
cp packaging/windows/zum7700.toml packaging/windows/README-windows.md "$stage/"
# Windows line ends for the texts a Windows editor opens.
for text in "$stage/zum7700.toml" "$stage/README-windows.md"; do
    sed -i 's/\r\?$/\r/' "$text"
done
rm -f "dist/$name.zip"
(cd "$root/build/windows/package" && cmake -E tar cf "$root/dist/$name.zip" --format=zip "$name")
echo "dist/$name.zip"
