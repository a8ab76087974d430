#!/usr/bin/env bash
# End-to-end checks of ebook-tool: pack the sample book, read every file back
# byte for byte, and refuse what would break a book.
# Usage: tool_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "${tool[@]}" "$@"; }

bare=$src/tests/tool/bare-reader.bin
run pack --reader "$bare" --out sample.exe --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" "$src/samples/book" || fail "pack of the sample book"

expected=$'CHAPTER1.HTM\nCHAPTER2.HTM\nIMAGES/MOON.PNG\nINDEX.HTM\nNOTES.TXT\nXSE1.KEVU\nXTOC.KEVU'
[ "$(run list sample.exe | tr -d '\r')" = "$expected" ] || fail "list order: $(run list sample.exe)"

# Every file comes back byte for byte, whatever the letter case of the query.
for f in index.htm chapter1.htm chapter2.htm notes.txt images/moon.png; do
  run cat sample.exe "$f" > got.bin || fail "cat $f status"
  cmp -s got.bin "$src/samples/book/$f" || fail "cat $f differs from the source"
done
# The book starts with the bare reader unchanged.
cmp -s -n "$(stat -c %s "$bare")" sample.exe "$bare" || fail "the book does not begin with the bare reader"

# The settings are stored as GBK with CR LF line ends.
run cat sample.exe XSE1.KEVU > settings.gbk
iconv -f utf-8 -t gbk "$src/samples/settings.ini" | sed 's/$/\r/' > settings.expected
cmp -s settings.gbk settings.expected || fail "settings not stored as GBK with CR LF"

# An absent entry prints nothing and succeeds.
out=$(run cat sample.exe NO/SUCH.HTM) && [ -z "$out" ] || fail "absent entry"

# A damaged entry: status 1 and zlib's text on standard error.
head -c -20 sample.exe > damaged.exe
run cat damaged.exe XTOC.KEVU > /dev/null 2> err.txt
rc=$?
[ $rc -eq 1 ] && grep -q "buffer error" err.txt || fail "damaged entry: status $rc, stderr $(cat err.txt)"

# A name that is a prefix of another is stored first, so both are found.
mkdir -p prefix && printf 'short' > prefix/a.htm && printf 'long' > prefix/a.html
run pack --reader "$bare" --out prefix.exe prefix || fail "pack of prefix names"
[ "$(run cat prefix.exe A.HTM)" = short ] && [ "$(run cat prefix.exe A.HTML)" = long ] || fail "prefix names"

# Refusals: each names the problem; no book is written.
refuse() {  # refuse DESCRIPTION PATTERN DIR
  rm -f refused.exe
  if run pack --reader "$bare" --out refused.exe "$3" > /dev/null 2> err.txt; then fail "$1 accepted"; fi
  grep -q -- "$2" err.txt || fail "$1: message was '$(cat err.txt)'"
  [ ! -e refused.exe ] || fail "$1: a book was written anyway"
}
mkdir -p blank && printf x > "blank/ lead.htm"
refuse "a name with a leading blank" "lead.htm" blank
mkdir -p twice && printf x > twice/a.htm && printf y > twice/A.HTM
refuse "two files with one entry name" "A.HTM" twice
printf '#1!#\0 #1!#\0' > twice-marked.bin
mkdir -p one && printf x > one/a.htm
rm -f refused.exe
run pack --reader twice-marked.bin --out refused.exe one 2> err.txt && fail "bare reader with two markers accepted"
grep -q "2 times" err.txt || fail "bare reader message: $(cat err.txt)"
run pack --out refused.exe one > /dev/null 2>&1
[ $? -eq 2 ] || fail "missing --reader must be a usage error"

[ $failures -eq 0 ] && echo "all ebook-tool checks passed"
exit $((failures > 0))
