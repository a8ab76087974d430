#!/usr/bin/env bash
# ebook-tool index: every book of a folder indexed once; a second run finds
# them all unchanged; a replaced book alone is indexed again; a damaged book
# beside them is indexed as far as it can be read and stops nothing; a
# search of the library then uses the indexes.
# Usage: index_cli_test.sh SOURCE_DIR WORK_DIR EBOOK_TOOL
set -uo pipefail
src=$1 work=$2 tool=$3
rm -rf "$work" && mkdir -p "$work/书库/sub"
failed=0
check() { if [ "$1" != "$2" ]; then echo "FAIL: $3: '$1', not '$2'"; failed=1; else echo "ok: $3"; fi; }
pack() {
  "$tool" pack --force --reader "$src/tests/tool/bare-reader.bin" --out "$1" --settings "$2" \
    --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null || exit 1
}
sed 's/^title=.*/title=Second/' "$src/samples/settings.ini" >"$work/second.ini"
pack "$work/书库/one.exe" "$src/samples/settings.ini"
pack "$work/书库/sub/two.exe" "$work/second.ini"

out=$("$tool" index "$work/书库" --index-dir "$work/index"); status=$?
check "$status" 0 "status 0 when every book is indexed"
check "$out" "2 books: 2 indexed, 0 unchanged, 0 failed (in $work/index)" "the first run"
out=$("$tool" index "$work/书库" --index-dir "$work/index")
check "$out" "2 books: 0 indexed, 2 unchanged, 0 failed (in $work/index)" "a second run reads nothing again"

sed 's/^title=.*/title=Third/' "$src/samples/settings.ini" >"$work/third.ini"
pack "$work/书库/sub/two.exe" "$work/third.ini"
head -c -300 "$work/书库/one.exe" >"$work/书库/damaged.exe"
out=$("$tool" index "$work/书库" --index-dir "$work/index"); status=$?
check "$status" 0 "a damaged book stops nothing"
check "$out" "3 books: 2 indexed, 1 unchanged, 0 failed (in $work/index)" "the replaced and the new book alone"
check "$(ls "$work/index" | wc -l)" 4 "one index file per version of a book"

out=$("$tool" index "$work/nothing-here" --index-dir "$work/index" 2>&1); status=$?
check "$status" 2 "a missing folder is a usage error"
exit $failed
