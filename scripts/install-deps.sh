#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when any is missing. Run as root.
# With --native only what the Linux build and the command need.
set -euo pipefail

native=(cmake ninja-build g++ pkg-config libtiff-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev
        python3 libtiff-tools
        libgtest-dev libgmock-dev libbenchmark-dev)
# libdeflate-dev: the raster benchmark's floor of a whole-buffer inflate beside zlib's.
everything=("${native[@]}" clang libclang-rt-14-dev g++-mingw-w64-i686 wine wine32 ghostscript
            libdeflate-dev)

wanted=("${everything[@]}")
[ "${1:-}" = "--native" ] && wanted=("${native[@]}")

missing=()
for package in "${wanted[@]}"; do
  arch_package=$package
  [ "$package" = wine32 ] && arch_package=wine32:i386
  dpkg-query -W -f='${Status}' "$arch_package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if printf '%s\n' "${missing[@]}" | grep -qx wine32; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
