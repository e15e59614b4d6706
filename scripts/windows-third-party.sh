#!/usr/bin/env bash
# Cross-builds with mingw-w64, from Debian's own source packages, the
# libraries of the Windows program that Debian packages no mingw build of:
# Tcl/Tk 8.6 (their win/ builds), libzip and libcurl. libcurl uses Schannel,
# Windows' own TLS, so certificates are checked against the system's store
# and no OpenSSL needs building. zlib is Debian's mingw package.
# Usage: windows-third-party.sh <work folder> <jobs>; installs into
# <work folder>/prefix (DLLs in bin/, import libraries in lib/, Tcl/Tk's
# script libraries in lib/tcl8.6 and lib/tk8.6) and ends by writing
# prefix/.built with the hash of the scripts that built it. A prefix built
# by these very scripts is kept as it is.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
jobs=${2:-2}
host=x86_64-w64-mingw32
mingw=/usr/$host
prefix=$work/prefix
stamp=$(cat "$here/windows-third-party.sh" "$here/debian-sources.sh" | sha256sum | cut -d' ' -f1)
if [ "$(cat "$prefix/.built" 2>/dev/null)" = "$stamp" ]; then
  echo "windows-third-party: $prefix is up to date"
  exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"

bash "$here/debian-sources.sh" "$work/src" tcl=tcl8.6 tk=tk8.6 libzip=libzip curl=curl

export CC=$host-gcc-posix
log() { echo "windows-third-party: $*"; }
# Runs a step with its output in a log file, shown only when it fails.
quietly() {
  local file=$1
  shift
  "$@" >"$file" 2>&1 || { tail -n 40 "$file"; echo "windows-third-party: failed, see $file"; exit 1; }
}

# Tcl's win/ build would link a zlib1.dll it ships prebuilt: it takes
# Debian's static zlib instead.
log "Tcl"
rm -rf "$work/tcl" && mkdir -p "$work/tcl" && cd "$work/tcl"
quietly configure.log "$work/src/tcl/win/configure" --host=$host --prefix="$prefix" --enable-64bit --enable-threads
sed -i "s|\$(shell \$(CYGPATH) '\${ZLIB_DIR_NATIVE}/win64/libz.dll.a')|$mingw/lib/libz.a|" Makefile
tcl_make=(ZLIB_DLL_FILE= ZLIB_DIR="$mingw/include" TCL_EXE=tclsh8.6)
# Built for the checks under Wine: -O1 keeps the compile short.
tcl_make+=(CFLAGS_OPTIMIZE=-O1)
quietly build.log make -j"$jobs" "${tcl_make[@]}" binaries libraries
quietly install.log make "${tcl_make[@]}" install-binaries install-libraries

log "Tk"
rm -rf "$work/tk" && mkdir -p "$work/tk" && cd "$work/tk"
quietly configure.log "$work/src/tk/win/configure" --host=$host --prefix="$prefix" --enable-64bit \
  --enable-threads --with-tcl="$work/tcl"
quietly build.log make -j"$jobs" CFLAGS_OPTIMIZE=-O1 binaries libraries
quietly install.log make TCL_EXE=tclsh8.6 install-binaries install-libraries

log "libzip"
quietly "$work/libzip-configure.log" cmake -S "$work/src/libzip" -B "$work/libzip" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
quietly "$work/libzip-build.log" cmake --build "$work/libzip" -j "$jobs"
quietly "$work/libzip-install.log" cmake --install "$work/libzip"

# curl's own makefile for mingw builds with its fixed Windows settings,
# without a configure run; HTTP(S) is the one protocol the updater uses.
log "libcurl"
cd "$work/src/curl/lib"
mkdir -p $host
CPPFLAGS="-DHTTP_ONLY" quietly "$work/curl-build.log" make -f Makefile.mk -j"$jobs" CC="$CC" AR=$host-ar RC=$host-windres TRIPLET=$host \
  CFG=-schannel-sspi-ipv6 libcurl.dll
cp libcurl.dll "$prefix/bin/"
cp libcurl.dll.a "$prefix/lib/"
mkdir -p "$prefix/include/curl"
cp ../include/curl/*.h "$prefix/include/curl/"

# The runtime DLL that libzip links, beside the others.
cp "$mingw/lib/zlib1.dll" "$prefix/bin/"
echo "$stamp" >"$prefix/.built"
log "done"
