#!/usr/bin/env bash
# Cross-builds with mingw-w64, from Debian's own source packages, the
# libraries of the Windows program that Debian packages no mingw build of:
# Tcl/Tk 8.6 (their win/ builds), libzip and libcurl. libcurl uses Schannel,
# Windows' own TLS, so certificates are checked against the system's store
# and no OpenSSL needs building. zlib is Debian's mingw package.
# Usage: windows-third-party.sh <work folder> <jobs> [<cache folder>];
# installs into <work folder>/prefix (DLLs in bin/, import libraries in
# lib/, Tcl/Tk's script libraries in lib/tcl8.6 and lib/tk8.6) and ends by
# writing prefix/.built with the key of what built it: these scripts, the
# toolchain file, the versions of the packages that compile, and the files
# of the Debian sources. A prefix with the same key is kept as it is.
# With a cache folder, a prefix that an earlier run built with the same key
# is copied from there (once its files check out against their sums), and
# one built here is left there for the next build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
jobs=${2:-2}
cache=${3:-}
host=x86_64-w64-mingw32
mingw=/usr/$host
prefix=$work/prefix
log() { echo "windows-third-party: $*"; }
packages=(tcl=tcl8.6 tk=tk8.6 libzip=libzip curl=curl)

sources=$(bash "$here/debian-sources.sh" --list "$work/src" "${packages[@]}")
key=$({
  cat "$here/windows-third-party.sh" "$here/debian-sources.sh" "$here/../cmake/mingw-w64-x86_64.cmake"
  dpkg-query -W gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    mingw-w64-x86-64-dev libz-mingw-w64-dev cmake ninja-build make
  printf '%s\n' "$sources"
} | sha256sum | cut -d' ' -f1)
if [ "$(cat "$prefix/.built" 2>/dev/null)" = "$key" ]; then
  log "$prefix is up to date"
  exit 0
fi

# Every file of a prefix with its SHA-256 sum, in a stable order.
sums() { (cd "$1" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }

if [ -n "$cache" ]; then
  entry=$cache/$key
  if [ -f "$entry/sums" ]; then
    rm -rf "$prefix"
    # A copy cut short (another run removing the entry) fails the sums.
    cp -a "$entry/prefix" "$prefix" 2>/dev/null || true
    if [ "$(cat "$prefix/.built" 2>/dev/null)" = "$key" ] && [ "$(sums "$prefix")" = "$(cat "$entry/sums")" ]; then
      touch "$entry"
      log "taken from $entry"
      exit 0
    fi
    log "$entry does not match its sums: building afresh"
    aside=$(mktemp -u "$cache/.new.damaged.XXXXXX")
    if mv -T "$entry" "$aside" 2>/dev/null; then rm -rf "$aside"; fi
  fi
fi

rm -rf "$prefix"
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"
bash "$here/debian-sources.sh" --same-lists "$work/src" "${packages[@]}"

export CC=$host-gcc-posix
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
echo "$key" >"$prefix/.built"
log "done"

# Into the cache under a temporary name, renamed once complete: an entry
# under its key is always whole. Another run that stored the same key
# first wins. The four entries used last are kept.
if [ -n "$cache" ]; then
  mkdir -p "$cache"
  find "$cache" -maxdepth 1 -name '.new.*' -mmin +1440 -exec rm -rf {} + 2>/dev/null || true
  new=$(mktemp -d "$cache/.new.XXXXXX")
  cp -a "$prefix" "$new/prefix"
  sums "$new/prefix" >"$new/sums"
  if mv -T "$new" "$cache/$key" 2>/dev/null; then
    log "stored in $cache/$key"
  else
    rm -rf "$new"
  fi
  ls -1dt "$cache"/*/ | tail -n +5 | xargs -r rm -rf
fi
