#!/usr/bin/env bash
# Builds everything, packs the sample book and shows what it holds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh all
jobs=$(nproc)

cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs" --target ebook-tool
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

tool=build/linux/src/tool/ebook-tool
mkdir -p out
reader=tests/tool/bare-reader.bin
[ -f build/windows/src/win/ebook.exe ] && reader=build/windows/src/win/ebook.exe
"$tool" pack --reader "$reader" --out out/sample-book.exe \
  --settings samples/settings.ini --contents samples/contents.txt samples/book
echo "packed out/sample-book.exe ($(stat -c %s out/sample-book.exe) bytes); its entries:"
"$tool" list out/sample-book.exe
echo "its home page begins:"
"$tool" cat out/sample-book.exe index.htm | iconv -f gbk -t utf-8 | sed -n '4p'
