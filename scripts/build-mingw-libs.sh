#!/usr/bin/env bash
# Cross-builds the C libraries of the EPUB writer for the Windows ebook-tool
# and of the importers (MinGW-w64 x86-64, static): libxml2 (its HTML parser
# and tree), minizip (zip writing and reading), stb's image reader and PNG
# writer, libmspack (CHM reading), the core's libdeflate (whole-entry
# inflation, in the reader too), Xapian (the full-text index) and libmicrohttpd
# (the HTTP engine under serve). Each comes from Debian's source package of
# the version installed natively (its -dev package), with Debian's patches
# applied, and lands in build/third_party/mingw/{include,lib}, which is a link
# into the user's cache folder shared by every clone (third-party-cache.sh); a
# library whose version and recipe are already there is not built again.
# Usage: scripts/build-mingw-libs.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/third-party-cache.sh"
prefix=$third_party/mingw
die() { echo "build-mingw-libs: $*" >&2; exit 1; }
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
command -v "$cc" >/dev/null || die "$cc is missing (package g++-mingw-w64-x86-64)"

# dev-package:source-package
libs="libxml2-dev:libxml2 libminizip-dev:minizip libstb-dev:libstb libmspack-dev:libmspack libdeflate-dev:libdeflate libxapian-dev:xapian-core libmicrohttpd-dev:libmicrohttpd"
# A library whose recipe below changed is built again: its stamp is the
# version with a digest of its own branch of the case below and of the flags
# every library is compiled with.
self=$root/scripts/build-mingw-libs.sh
stamp() {
  local recipe
  recipe=$( { grep '^cflags=' "$self"; sed -n "/^    $1)\$/,/;;\$/p" "$self"; } | sha256sum | cut -c1-16)
  echo "$2 recipe $recipe"
}
todo=""
for pair in $libs; do
  dev=${pair%%:*} src=${pair#*:}
  version=$(dpkg-query -W -f='${Version}' "$dev" 2>/dev/null) || version=""
  [ -n "$version" ] || die "$dev is not installed (scripts/install-deps.sh installs it)"
  [ "$(cat "$prefix/versions/$src" 2>/dev/null)" = "$(stamp "$src" "$version")" ] || todo="$todo $src=$version"
done
[ -n "$todo" ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix/include" "$prefix/lib" "$prefix/versions" "$prefix/licenses"

cflags="-O2 -ffunction-sections -fdata-sections"
compile() {  # compile LIBNAME FILE.c... : a static library of the files
  local name=$1 objs=()
  shift
  mkdir -p "$work/obj-$name"
  for c in "$@"; do
    local o=$work/obj-$name/$(basename "$c" .c).o
    $cc $cflags ${extra_flags:-} -c "$c" -o "$o"
    objs+=("$o")
  done
  rm -f "$prefix/lib/lib$name.a"
  $ar rcs "$prefix/lib/lib$name.a" "${objs[@]}"
}

for item in $todo; do
  src=${item%%=*} version=${item#*=}
  echo "build-mingw-libs: fetching and cross-building $src $version"
  debian_source "$work" "$src" "$version"
  s=$work/$src
  case $src in
    libxml2)
      # The HTML parser and the tree only: no iconv (pages reach it as UTF-8),
      # no network, no compression, no programs.
      off=""
      for o in C14N CATALOG DEBUG DOCB FTP HTTP ICONV ICU LEGACY LZMA MODULES PROGRAMS PYTHON SCHEMAS \
               SCHEMATRON TESTS VALID XINCLUDE XPTR ZLIB; do off="$off -DLIBXML2_WITH_$o=OFF"; done
      cmake -S "$s" -B "$work/build-libxml2" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$work/install-libxml2" \
        -DCMAKE_C_FLAGS="$cflags" $off >"$work/log" 2>&1 || { cat "$work/log" >&2; die "cannot configure libxml2"; }
      cmake --build "$work/build-libxml2" -j"$(nproc)" >"$work/log" 2>&1 || { cat "$work/log" >&2; die "cannot build libxml2"; }
      cmake --install "$work/build-libxml2" >"$work/log" 2>&1 || { cat "$work/log" >&2; die "cannot install libxml2"; }
      rm -rf "$prefix/include/libxml2"
      cp -r "$work/install-libxml2/include/libxml2" "$prefix/include/"
      cp "$work/install-libxml2/lib/libxml2.a" "$prefix/lib/"
      cp "$s/Copyright" "$prefix/licenses/libxml2.txt" ;;
    minizip)
      # Debian's package is the contrib/minizip folder of zlib; zlib itself
      # comes from libz-mingw-w64-dev.
      mkdir -p "$prefix/include/minizip"
      d=$s; [ -f "$d/zip.c" ] || d=$(dirname "$(find "$s" -name zip.c | head -1)")
      extra_flags="-I$d -DNOCRYPT -DNOUNCRYPT" compile minizip "$d/zip.c" "$d/unzip.c" "$d/ioapi.c"
      cp "$d/zip.h" "$d/ioapi.h" "$d/unzip.h" "$prefix/include/minizip/"
      cp "$s/debian/copyright" "$prefix/licenses/minizip.txt" ;;
    libstb)
      mkdir -p "$prefix/include/stb"
      cp "$s/stb_image.h" "$s/stb_image_write.h" "$prefix/include/stb/"
      printf '#define STB_IMAGE_IMPLEMENTATION\n#define STB_IMAGE_WRITE_IMPLEMENTATION\n#include "stb_image.h"\n#include "stb_image_write.h"\n' >"$work/stb.c"
      extra_flags="-I$s" compile stb "$work/stb.c"
      cp "$s/debian/copyright" "$prefix/licenses/stb.txt" ;;
    libdeflate)
      # Whole-buffer zlib decompression only (the reader carries it): the
      # decompressor, the zlib wrapper, its checksum and the processor probe.
      mkdir -p "$prefix/include/libdeflate"
      extra_flags="-I$s" compile deflate "$s/lib/deflate_decompress.c" "$s/lib/zlib_decompress.c" \
        "$s/lib/adler32.c" "$s/lib/utils.c" "$s/lib/x86/cpu_features.c"
      cp "$s/libdeflate.h" "$prefix/include/libdeflate/"
      cp "$s/debian/copyright" "$prefix/licenses/libdeflate.txt" ;;
    libmspack)
      # The CHM decompressor only: chmd.c, its LZX decoder and the system
      # helpers (the importer reads through a system of its own, in memory).
      d=$s; [ -f "$d/mspack/chmd.c" ] || d=$(dirname "$(dirname "$(find "$s" -name chmd.c | head -1)")")
      extra_flags="-I$d/mspack -I$d" compile mspack "$d/mspack/chmd.c" "$d/mspack/lzxd.c" "$d/mspack/system.c"
      cp "$d/mspack/mspack.h" "$prefix/include/"
      cp "$s/debian/copyright" "$prefix/licenses/libmspack.txt" ;;
    xapian-core)
      # The library alone, static, with the glass backend only (the index is
      # one compacted glass file per book); zlib from libz-mingw-w64-dev, and
      # on Windows Xapian makes its UUIDs with UuidCreate (rpcrt4), not
      # libuuid. No programs, tests or documentation are built. Its socket
      # helpers are compiled on Windows even without the remote backend,
      # whose configure check alone defines SOCKLEN_T: Winsock's is int.
      (cd "$s" && ./configure --host=x86_64-w64-mingw32 CC="$cc" CXX=x86_64-w64-mingw32-g++-posix \
        CPPFLAGS="-DSOCKLEN_T=int" CFLAGS="$cflags" CXXFLAGS="$cflags" --disable-shared --enable-static --disable-backend-chert \
        --disable-backend-inmemory --disable-backend-remote --disable-documentation) >"$work/log" 2>&1 ||
        { cat "$work/log" >&2; die "cannot configure xapian-core"; }
      make -C "$s" -j"$(nproc)" libxapian.la >"$work/log" 2>&1 || { tail -50 "$work/log" >&2; die "cannot build xapian-core"; }
      rm -rf "$prefix/include/xapian"
      mkdir -p "$prefix/include/xapian"
      cp "$s/include/xapian.h" "$prefix/include/"
      cp "$s"/include/xapian/*.h "$prefix/include/xapian/"
      cp "$s/.libs/libxapian.a" "$prefix/lib/"
      cp "$s/debian/copyright" "$prefix/licenses/xapian-core.txt" ;;
    libmicrohttpd)
      # The HTTP server alone, static, on Winsock (and the toolchain's POSIX threads): no
      # TLS, no authentication, no form parsing, no upgrade, no programs.
      (cd "$s" && ./configure --host=x86_64-w64-mingw32 CC="$cc" CFLAGS="$cflags" --disable-shared --enable-static \
        --disable-https --disable-curl --disable-doc --disable-examples --disable-postprocessor \
        --disable-dauth --disable-bauth --disable-httpupgrade) >"$work/log" 2>&1 ||
        { cat "$work/log" >&2; die "cannot configure libmicrohttpd"; }
      make -C "$s/src/microhttpd" -j"$(nproc)" libmicrohttpd.la >"$work/log" 2>&1 ||
        { tail -50 "$work/log" >&2; die "cannot build libmicrohttpd"; }
      cp "$s/src/include/microhttpd.h" "$prefix/include/"
      cp "$s/src/microhttpd/.libs/libmicrohttpd.a" "$prefix/lib/"
      cp "$s/debian/copyright" "$prefix/licenses/libmicrohttpd.txt" ;;
  esac
  stamp "$src" "$version" >"$prefix/versions/$src"
done
echo "build-mingw-libs: $prefix"
