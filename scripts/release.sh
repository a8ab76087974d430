#!/usr/bin/env bash
# Release packages, the same bytes from the same commit:
#   dist/ebook-tool-linux-x86_64.tar.gz   ebook-tool (carrying the bare reader), README.md, THIRD-PARTY.txt
#   dist/ebook-windows-x86_64.zip         ebook.exe, ebook-tool.exe, README.md, THIRD-PARTY.txt, the sample
#                                         book's sources
# The Linux tool links the C++ runtime in and builds the book server from
# cpp-httplib's single header; beyond the C library and zlib it uses the
# system's libxml2, minizip, stb, libmspack and Xapian (Debian: libxml2
# libminizip1 libstb0 libmspack0 libxapian30). The Windows programs carry
# every library in themselves (the Windows tool has no full-text index yet).
# Builds in build/release-windows and build/release-linux (fresh each time).
# Usage: scripts/release.sh [--twice]   --twice: build everything twice and
#                                       compare the packages byte for byte
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-2}

# The notices of what the programs carry besides our own code.
notices() {
  echo "ebook-tool's book server (serve) is built with cpp-httplib $(cat build/third_party/cpp-httplib/VERSION),"
  echo "https://github.com/yhirose/cpp-httplib, under this licence:"
  echo
  cat build/third_party/cpp-httplib/LICENSE
  echo
  echo "The programs also carry zlib (https://zlib.net), under the zlib licence, and, on Windows,"
  echo "the MinGW-w64 runtime and GCC's runtime libraries, under their licences."
  # The libraries cross-built into the Windows programs, each under its own notice.
  local notice
  for notice in build/third_party/mingw/licenses/*.txt; do
    [ -f "$notice" ] || continue
    echo
    echo "The programs use $(basename "$notice" .txt), under this notice (the Windows programs carry it, built from Debian's source package):"
    echo
    cat "$notice"
  done
}

build() {
  scripts/fetch-httplib.sh
  rm -rf build/release-windows build/release-linux
  # Fixed paths and no timestamps: the PE header gets none (linked with
  # --no-insert-timestamp, see CMakeLists.txt), archives get a fixed date.
  # Symbols are dropped by the linker (-s): strip would stamp the PE header with the time.
  cmake -S . -B build/release-windows --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DEBOOK_BUILD_BENCH=OFF -DCMAKE_EXE_LINKER_FLAGS=-s > /dev/null
  cmake --build build/release-windows -j"$jobs" --target ebook ebook-tool > /dev/null
  local reader=$root/build/release-windows/src/win/ebook.exe
  cmake -S . -B build/release-linux -DCMAKE_BUILD_TYPE=Release -DEBOOK_BUILD_BENCH=OFF \
    "-DCMAKE_EXE_LINKER_FLAGS=-s -static-libstdc++ -static-libgcc" -DEBOOK_HTTPLIB_HEADER_ONLY=ON \
    -DEBOOK_READER_EXE="$reader" > /dev/null
  cmake --build build/release-linux -j"$jobs" --target ebook-tool > /dev/null

  local stage=build/release-stage
  rm -rf "$stage" dist && mkdir -p "$stage/linux" "$stage/windows" dist
  notices > "$stage/THIRD-PARTY.txt"
  cp build/release-linux/src/tool/ebook-tool README.md "$stage/THIRD-PARTY.txt" "$stage/linux/"
  cp "$reader" build/release-windows/src/tool/ebook-tool.exe README.md "$stage/THIRD-PARTY.txt" "$stage/windows/"
  cp -r samples "$stage/windows/samples"

  # The Linux tool carries the reader and needs no library beyond the system's own.
  "$stage/linux/ebook-tool" --version | grep -q "carried" || { echo "the Linux tool carries no reader"; exit 1; }
  # Its own needs: no C++ runtime and no httplib library (a system library may
  # bring its own runtime, as libxml2 does through ICU), and every one found.
  if objdump -p "$stage/linux/ebook-tool" | grep -E "NEEDED.*(httplib|libstdc\+\+|libgcc_s)"; then
    echo "the Linux tool links the libraries above"; exit 1
  fi
  if ldd "$stage/linux/ebook-tool" | grep "not found"; then
    echo "the Linux tool needs the libraries above"; exit 1
  fi

  # Every file the same mode and date; names sorted.
  find "$stage" -type d -exec chmod 755 {} + && find "$stage" -type f -exec chmod 644 {} +
  chmod 755 "$stage/linux/ebook-tool"
  find "$stage" -exec touch -h -d @315532800 {} +  # 1980-01-01, the earliest date zip holds
  tar --sort=name --mtime=@315532800 --owner=0 --group=0 --numeric-owner --format=gnu \
    -C "$stage/linux" -cf - ebook-tool README.md THIRD-PARTY.txt | gzip -n -9 > dist/ebook-tool-linux-x86_64.tar.gz
  (cd "$stage/windows" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./||' |
    TZ=UTC zip -X -D -q -9 "$root/dist/ebook-windows-x86_64.zip" -@)
}

build
if [ "${1:-}" = --twice ]; then
  mkdir -p build/release-first && cp dist/* build/release-first/
  # The second build compiles everything itself: objects from the compiler
  # cache would hide a compiler run that does not give the same bytes.
  CCACHE_DISABLE=1 build
  for f in dist/*; do
    cmp "$f" "build/release-first/$(basename "$f")" || { echo "not reproducible: $f"; exit 1; }
  done
  echo "both builds gave the same bytes"
fi
sha256sum dist/*
