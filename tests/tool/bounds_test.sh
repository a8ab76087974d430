#!/usr/bin/env bash
# ebook-tool on hostile books (a few kilobytes each, tens of megabytes once
# inflated): every command finishes under a 600 MB address-space limit and
# prints at most 10 MB, with the results it owes.
# Usage: bounds_test.sh WORK_DIR MAKE_HOSTILE_BOOK TOOL LIMIT_KB ("none" when
# the tool is built with a sanitizer, whose shadow memory needs no limit)
set -uo pipefail
work=$1 make=$2 tool=$3 limit=$4
. "$(dirname "$0")/harness.sh"
max_output=$((10 * 1024 * 1024))

# run NAME BOOK COMMAND ARGS...: the command under the memory limit; its
# output in NAME.out and NAME.err, its status in $rc.
run() {
  local name=$1 book=$2 command=$3
  shift 3
  if [ "$limit" = none ]; then
    "$tool" "$command" "$book" "$@" > "$name.out" 2> "$name.err"
  else
    (ulimit -v "$limit" && exec "$tool" "$command" "$book" "$@") > "$name.out" 2> "$name.err"
  fi
  rc=$?
  [ "$rc" -le 1 ] || fail "$name: status $rc: $(head -c 300 "$name.err")"
  [ "$(wc -c < "$name.out")" -le $max_output ] || fail "$name: printed $(wc -c < "$name.out") bytes"
  ! grep -qi "bad_alloc\|memory" "$name.err" || fail "$name: out of memory: $(head -c 300 "$name.err")"
}
expect_line() {  # expect_line NAME LINE
  tr -d '\r' < "$1.out" | grep -qxF -- "$2" || fail "$1: no line '$2' in $(head -c 300 "$1.out")"
}

"$make" settings-blank 60 blank.exe && "$make" settings-lines 60 lines.exe && "$make" settings-blank 65 over.exe &&
  "$make" contents-empty 2300000 records.exe && "$make" contents-deep 1000 deep1000.exe &&
  "$make" contents-deep 20000 deep20000.exe && "$make" repeated-page 60 page.exe || fail "making the books"

# 60 MB of blank lines, or of short lines, around the settings: read in full.
for book in blank lines; do
  run "settings-$book" $book.exe settings
  expect_line "settings-$book" "width=800"
  expect_line "settings-$book" "title=flood"
  run "check-$book" $book.exe check
  grep -q "error(s)" "check-$book.out" || fail "check-$book: no summary"
done
# Beyond the inflation limit: an error, not the memory.
run settings-over over.exe settings
[ $rc -eq 1 ] && grep -q "exceed the size limit" settings-over.err || fail "settings over the limit: $(cat settings-over.err)"

# 2.3 million empty contents records: every node printed.
run toc-records records.exe toc
[ $rc -eq 0 ] && [ "$(wc -l < toc-records.out)" -eq 2300000 ] || fail "toc of 2.3 million records: status $rc"
run check-records records.exe check

# A chain 1000 deep is printed, one 20,000 deep is refused.
run toc-deep1000 deep1000.exe toc
[ $rc -eq 0 ] && [ "$(wc -l < toc-deep1000.out)" -eq 1000 ] || fail "toc of a chain 1000 deep: status $rc"
run toc-deep20000 deep20000.exe toc
[ $rc -eq 1 ] && grep -q "deeper than 1000 levels" toc-deep20000.err && [ ! -s toc-deep20000.out ] ||
  fail "toc of a chain 20000 deep: status $rc, $(head -c 300 toc-deep20000.err)"
run check-deep20000 deep20000.exe check

# A 60 MB page listed nine times: found nine times.
run search-page page.exe search aaa
[ $rc -eq 0 ] && [ "$(grep -c $'^BIG.HTM\tbig' search-page.out)" -eq 9 ] || fail "search of a page listed 9 times"
run check-page page.exe check
run list-page page.exe list

# 50,000 start markers sharing one name end (200 KB): gigabytes of names. The
# listing stops at the output limit with a message, as does the checker.
"$make" overlapping-names 50000 names.exe || fail "making the book of overlapping names"
for command in list check; do
  run "$command-names" names.exe $command
  [ $rc -eq 1 ] && grep -q "output stopped" "$command-names.err" || fail "$command of overlapping names: status $rc"
done
# Names longer than any page address are not searched (each would be scanned).
run search-names names.exe search abc
[ $rc -eq 0 ] && expect_line search-names "0 页面找到"

# unpack of the same books: the settings flood is written back in full, the
# contents as an outline, the long page once; a 20,000-deep chain is noted.
for book in blank lines records deep20000 page; do
  run "unpack-$book" $book.exe unpack "unpacked-$book"
  [ $rc -eq 0 ] || fail "unpack-$book: status $rc: $(head -c 300 "unpack-$book.err")"
done
grep -q "^title=flood" unpacked-lines/settings.ini || fail "unpack-lines: settings not written"
[ "$(wc -l < unpacked-records/contents.txt)" -eq 2300000 ] || fail "unpack-records: contents not written"
grep -q "deeper than 1000 levels" unpack-deep20000.err || fail "unpack-deep20000: $(head -c 300 unpack-deep20000.err)"
[ "$(stat -c %s unpacked-page/book/BIG.HTM)" -eq $((60 * 1024 * 1024)) ] || fail "unpack-page: BIG.HTM"
# A book then 64 MB of record markers: too dense for an index, so read a
# piece at a time for each lookup. check, which would hold it whole with its
# markers' positions (about ten times its size), says so instead; the other
# commands answer from it within the limit.
python3 -c 'import sys; sys.stdout.buffer.write(open("deep1000.exe", "rb").read() + b"#1!#A\xb6!2!#" * ((64 << 20) // 10))' \
  > dense.exe || fail "making the dense book"
run toc-dense dense.exe toc
[ $rc -eq 0 ] && [ "$(wc -l < toc-dense.out)" -eq 1000 ] || fail "toc of the dense book: status $rc"
if [ "$limit" = none ]; then
  "$tool" check dense.exe > check-dense.out 2> check-dense.err
else
  (ulimit -v "$limit" && exec "$tool" check dense.exe) > check-dense.out 2> check-dense.err
fi
rc=$?
[ $rc -eq 2 ] && grep -q "dense.exe is damaged" check-dense.err || fail "check of the dense book: status $rc, $(head -c 300 check-dense.err)"
if "$tool" help 2>&1 | grep -q "ebook-tool index "; then
  mkdir -p dense-folder && mv dense.exe dense-folder/
  run index-dense dense-folder index --index-dir indexes
  grep -q "^1 books: " index-dense.out || fail "index of the dense book: $(head -c 300 index-dense.out index-dense.err)"
fi
finish bounds
