#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the tests and the program need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libtsl-ordered-map-dev unicode-data
  libcurl4-openssl-dev libssl-dev openssl libzip-dev python3
  libwebkit2gtk-4.1-0 libwebkit2gtk-4.1-dev
  nodejs chromium
  g++-mingw-w64-x86-64-posix wine wine64
  tcl-dev tk-dev xvfb xauth x11-apps netpbm fonts-dejavu-core fonts-dejavu-extra
  libz-mingw-w64-dev xdotool dpkg-dev
  ccache mold lld
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# npm: Debian's package, unless the installed Node.js brings its own.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
