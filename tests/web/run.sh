#!/usr/bin/env bash
# Packs the sample book and drives the web reader in chromium; with
# --isolation, the hostile book's test instead (it packs its own book); with
# --epub-text, the sample's pages served against its EPUB; with --library,
# the library page over a folder of two books.
# Usage: run.sh SOURCE_DIR WORK_DIR EBOOK_TOOL [--shot PNG | --isolation | --epub-text | --library]
set -euo pipefail
src=$1 work=$2 tool=$(realpath "$3")
shift 3
[ -x /usr/bin/chromium ] || { echo "chromium is missing (scripts/install-deps.sh installs it)"; exit 1; }
[ -d "$src/tests/web/node_modules/playwright-core" ] || { echo "playwright-core is missing (scripts/install-deps.sh installs it)"; exit 1; }
rm -rf "$work" && mkdir -p "$work"
cd "$src/tests/web"
if [ "${1:-}" = --isolation ]; then
  exec node isolation_test.mjs "$tool" "$src/tests/tool/bare-reader.bin" "$work"
fi
if [ "${1:-}" = --library ]; then
  mkdir -p "$work/library/sub"
  "$tool" pack --reader "$src/tests/tool/bare-reader.bin" --out "$work/library/one.exe" \
    --settings "$src/samples/settings.ini" --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null
  sed -e 's/^title=.*/title=Autumn River/' -e 's/^author=.*/author=Second Author/' -e 's/^UseTOCauto=.*/UseTOCauto=0/' \
    "$src/samples/settings.ini" \
    >"$work/second.ini"
  "$tool" pack --reader "$src/tests/tool/bare-reader.bin" --out "$work/library/sub/two.exe" \
    --settings "$work/second.ini" --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null
  exec node library_test.mjs "$tool" "$work/library"
fi
"$tool" pack --reader "$src/tests/tool/bare-reader.bin" --out "$work/sample-book.exe" \
  --settings "$src/samples/settings.ini" --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null
if [ "${1:-}" = --epub-text ]; then
  exec node epub_text_test.mjs "$tool" "$work/sample-book.exe" "$work"
fi
exec node reader_test.mjs "$tool" "$work/sample-book.exe" "$@"
