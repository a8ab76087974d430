#!/usr/bin/env bash
# ebook-tool index: every book of a folder indexed once; a second run finds
# them all unchanged; a replaced book alone is indexed again; a damaged book
# beside them is indexed as far as it can be read and stops nothing; serving
# one book, its search through the index answers as the walk of every page.
# Usage: index_cli_test.sh SOURCE_DIR WORK_DIR COMMAND...
#        (COMMAND: the tool, or the emulator and the tool)
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
rm -rf "$work" && mkdir -p "$work/书库/sub"
failed=0
check() { if [ "$1" != "$2" ]; then echo "FAIL: $3: '$1', not '$2'"; failed=1; else echo "ok: $3"; fi; }
pack() {
  "${tool[@]}" pack --force --reader "$src/tests/tool/bare-reader.bin" --out "$1" --settings "$2" \
    --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null || exit 1
}
sed 's/^title=.*/title=Second/' "$src/samples/settings.ini" >"$work/second.ini"
pack "$work/书库/one.exe" "$src/samples/settings.ini"
pack "$work/书库/sub/two.exe" "$work/second.ini"

out=$("${tool[@]}" index "$work/书库" --index-dir "$work/index"); status=$?
check "$status" 0 "status 0 when every book is indexed"
check "$out" "2 books: 2 indexed, 0 unchanged, 0 failed (in $work/index)" "the first run"
out=$("${tool[@]}" index "$work/书库" --index-dir "$work/index")
check "$out" "2 books: 0 indexed, 2 unchanged, 0 failed (in $work/index)" "a second run reads nothing again"

sed 's/^title=.*/title=Third/' "$src/samples/settings.ini" >"$work/third.ini"
pack "$work/书库/sub/two.exe" "$work/third.ini"
head -c -300 "$work/书库/one.exe" >"$work/书库/damaged.exe"
out=$("${tool[@]}" index "$work/书库" --index-dir "$work/index"); status=$?
check "$status" 0 "a damaged book stops nothing"
check "$out" "3 books: 2 indexed, 1 unchanged, 0 failed (in $work/index)" "the replaced and the new book alone"
check "$(ls "$work/index" | wc -l)" 4 "one index file per version of a book"

# serve BOOK with its index and without one: the same answer, line by line,
# for words of the text, of markup and of a style sheet.
answers() {  # answers INDEX_DIR: the book's answers to a few searches
  "${tool[@]}" serve "$work/书库/one.exe" --port 0 --index-dir "$1" >"$work/serve-out" 2>/dev/null &
  local pid=$! port=""
  while [ -z "$port" ] && kill -0 "$pid" 2>/dev/null; do
    port=$(sed -n 's|.*:\([0-9]*\)/$|\1|p' "$work/serve-out"); sleep 0.05
  done
  for q in ${queries:-%E6%B1%9F %E6%98%A5%E6%B1%9F%E6%BD%AE font %3Cp Z}; do
    curl -s --max-time 60 "http://127.0.0.1:$port/api/search?q=$q"; echo
  done
  kill -INT "$pid"; wait "$pid"
}
with_index=$(answers "$work/index")
without=$(answers "$work/no-index")
check "$(echo "$with_index" | grep -c '"name"')" "$(echo "$without" | grep -c '"name"')" "as many results with the index"
check "$with_index" "$without" "the same answer with the book's index as without"
[ "$(echo "$with_index" | grep -c '"name"')" -gt 3 ] || { echo "FAIL: too few results to compare: $with_index"; failed=1; }
# The search reads only the pages the index names: given the index of a book
# whose pages hold none of the words, it finds nothing.
"${tool[@]}" new "$work/plain" --title plain >/dev/null 2>&1
mkdir -p "$work/plain-book"
"${tool[@]}" pack --force --reader "$src/tests/tool/bare-reader.bin" --out "$work/plain-book/plain.exe" \
  --settings "$work/plain/settings.ini" --contents "$work/plain/contents.txt" "$work/plain/book" >/dev/null 2>&1
"${tool[@]}" index "$work/plain-book" --index-dir "$work/other-index" >/dev/null
mkdir -p "$work/wrong-index"
for f in "$work/index"/*; do cp "$work/other-index"/* "$work/wrong-index/$(basename "$f")"; done
check "$(queries=%E6%B1%9F%E6%BD%AE answers "$work/wrong-index" | grep -c '"name"')" 0 \
  "the book's search goes through its index"
found=$(queries=%E6%B1%9F%E6%BD%AE answers "$work/index" | grep -c '"name"')
check "$([ "$found" -gt 0 ] && echo some)" some "its own index finds the pages ($found)"

out=$("${tool[@]}" index "$work/nothing-here" --index-dir "$work/index" 2>&1); status=$?
check "$status" 2 "a missing folder is a usage error"
exit $failed
