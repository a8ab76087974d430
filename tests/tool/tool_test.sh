#!/usr/bin/env bash
# End-to-end checks of ebook-tool: pack the sample book, read every file back
# byte for byte, and refuse what would break a book.
# Usage: tool_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$(dirname "$0")/harness.sh"

bare=$src/tests/tool/bare-reader.bin
pack_sample || fail "pack of the sample book"

expected=$'CHAPTER1.HTM\nCHAPTER2.HTM\nIMAGES/MOON.PNG\nINDEX.HTM\nNOTES.TXT\nXSE1.KEVU\nXTOC.KEVU\n后记.HTM'
[ "$(run list sample.exe | tr -d '\r')" = "$expected" ] || fail "list order: $(run list sample.exe)"

# Every file comes back byte for byte, whatever the letter case of the query.
for f in index.htm chapter1.htm chapter2.htm notes.txt images/moon.png 后记.htm; do
  run cat sample.exe "$f" > got.bin || fail "cat $f status"
  cmp -s got.bin "$src/samples/book/$f" || fail "cat $f differs from the source"
done
# The book starts with the bare reader unchanged.
cmp -s -n "$(stat -c %s "$bare")" sample.exe "$bare" || fail "the book does not begin with the bare reader"

# The settings are stored as GBK with CR LF line ends.
run cat sample.exe XSE1.KEVU > settings.gbk
iconv -f utf-8 -t gbk "$src/samples/settings.ini" | sed 's/$/\r/' > settings.expected
cmp -s settings.gbk settings.expected || fail "settings not stored as GBK with CR LF"

# The settings as the reader reads them, shown in UTF-8.
run settings sample.exe | tr -d '\r' > settings.txt
for line in "title=春江花月夜" "width=800" "bgColor=0x8000000F" "txColor=0x00800000" "BL10=目录" \
            "搜索.5=关闭" "UseTOC=1" "FrameStyle=2" "ToolbarBottom=0"; do
  grep -qxF "$line" settings.txt || fail "settings: no line '$line'"
done

# The contents come back in the outline format that pack reads.
run toc sample.exe | tr -d '\r' > toc.txt
cmp -s toc.txt "$src/samples/contents.txt" || fail "toc differs from the outline packed: $(cat toc.txt)"

# Search: one line per page found (entry name, TAB, title), then the count.
[ "$(run search sample.exe 江月 | tr -d '\r')" = $'CHAPTER2.HTM\t第二章　江畔何人\n1 页面找到' ] ||
  fail "search: $(run search sample.exe 江月)"
[ "$(run search sample.exe nowhere-at-all | tr -d '\r')" = "0 页面找到" ] || fail "search with no result"

# Page commands.
[ "$(run command 'http://ebook/a.htm#DO#show#Hello%20world' | tr -d '\r')" = $'SHOW#\nHELLO WORLD' ] ||
  fail "command SHOW#"
[ "$(run command 'http://ebook/a.htm' | tr -d '\r')" = none ] || fail "ordinary address"

# Extraction writes the book files (no control entries) under their entry names.
run extract sample.exe extracted || fail "extract status"
for f in INDEX.HTM CHAPTER1.HTM CHAPTER2.HTM NOTES.TXT IMAGES/MOON.PNG; do
  lower=$(echo "$f" | tr 'A-Z' 'a-z')
  cmp -s "extracted/$f" "$src/samples/book/$lower" || fail "extract: $f"
done
[ "$(find extracted -type f | wc -l)" -eq 6 ] || fail "extract wrote other files: $(find extracted -type f)"

# ---- extract touches nothing it did not create ----
# DIR must be new or an empty folder: anything else is refused with status 2 (the command could not do its
# work) and nothing is written.
snapshot() { find . -path ./err.txt -prune -o -printf '%p %y %s %l\n' | LC_ALL=C sort; }
refuse_dir() {  # refuse_dir DESCRIPTION PATTERN DIR
  local before
  before=$(snapshot)
  run extract sample.exe "$3" > /dev/null 2> err.txt
  local rc=$?
  [ $rc -eq 2 ] && grep -q -- "$2" err.txt || fail "extract into $1: status $rc, message '$(cat err.txt)'"
  [ "$(snapshot)" = "$before" ] || fail "extract into $1 changed files"
}
mkdir -p full && printf 'mine' > full/keep.txt
refuse_dir "a folder with a file in it" "not empty" full
printf 'mine' > plain.txt
refuse_dir "a file" "not a folder" plain.txt
mkdir -p empty-target && ln -s empty-target link-dir
refuse_dir "a link to an empty folder" "link" link-dir
mkdir -p empty-dir
run extract sample.exe empty-dir && [ -f empty-dir/INDEX.HTM ] || fail "extract into an empty folder"

# A UTF-8 folder whose last character ends in a byte GBK would pair with the separator ("书" is E4 B9 A6).
mkdir -p u8
run extract sample.exe u8/电子书 || fail "extract into a UTF-8 folder: status"
[ "$(ls u8)" = "电子书" ] && cmp -s u8/电子书/IMAGES/MOON.PNG "$src/samples/book/images/moon.png" ||
  fail "extract into a UTF-8 folder: $(find u8)"

# A hand-made book: a name listed again in lower case, and a name with an escape byte. pack writes
# neither, so its records are renamed in place (a record runs from marker to marker, whatever the length).
mkdir -p hostile && printf 'first' > hostile/a.htm && printf 'second' > hostile/bq.htm &&
  printf 'esc' > hostile/escxname.htm && printf 'ok' > hostile/ok.htm
run pack --reader "$bare" --out hostile.exe hostile > /dev/null || fail "pack of the hostile book"
LC_ALL=C sed -i -e 's/BQ\.HTM/a.htm/g' -e 's/ESCXNAME/ESC\x1bNAME/g' hostile.exe
run extract hostile.exe hostile-out > /dev/null 2> err.txt
rc=$?
[ $rc -eq 1 ] || fail "hostile book: status $rc (a refused name gives 1)"
[ "$(cd hostile-out && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = "./A.HTM ./OK.HTM " ] &&
  [ "$(cat hostile-out/A.HTM)" = first ] || fail "hostile book wrote: $(find hostile-out)"
grep -q 'note: a.htm skipped' err.txt || fail "no note on the name given twice: $(cat err.txt)"
grep -qF 'refused ESC\x1bNAME.HTM: a control byte' err.txt || fail "control byte message: $(cat err.txt)"
! grep -q $'\x1b' err.txt || fail "a raw escape byte reached the terminal"
# A name repeated by 150 bare start markers (151 names given again, with a.htm): written once, and
# the notes stop after the first 100.
{ cat hostile.exe; for _ in $(seq 150); do printf '#1!#ok.htm\xb6'; done; } > repeated.exe
run extract repeated.exe repeated-out > /dev/null 2> err.txt
[ "$(cat repeated-out/OK.HTM)" = ok ] && [ "$(grep -c 'note: .* skipped' err.txt)" -eq 100 ] &&
  grep -q '^ebook-tool extract: \.\.\. and 51 more names skipped' err.txt || fail "repeated name: $(tail -3 err.txt)"
# ---- end of extract ----

# An absent entry prints nothing, names the entry and is status 2.
out=$(run cat sample.exe NO/SUCH.HTM 2> err.txt)
rc=$?
[ $rc -eq 2 ] && [ -z "$out" ] && grep -q "NO/SUCH.HTM" err.txt || fail "absent entry: status $rc, $(cat err.txt)"

# A damaged entry (the last one, cut short): status 1 and zlib's text on standard error.
last=后记.HTM
head -c -20 sample.exe > damaged.exe
run cat damaged.exe "$last" > /dev/null 2> err.txt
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
# Without --reader, pack takes the reader the tool carries; a tool that
# carries none says so, as a usage error. Whether it carries one is what
# --version says: a failing `reader --out` is then a failure of its own, not
# taken for a tool without a reader.
if run --version | grep -q "(carried, "; then
  run reader --out carried.bin > /dev/null 2> reader-err.txt || fail "reader --out: $(head -c 300 reader-err.txt)"
  run pack --out carried.exe one 2> /dev/null || fail "pack with the carried reader"
  cmp -s -n "$(stat -c %s carried.bin)" carried.exe carried.bin || fail "the book does not begin with the carried reader"
else
  run reader --out carried.bin > /dev/null 2> err.txt
  [ $? -eq 2 ] && grep -q "carries no bare reader" err.txt || fail "reader --out without a carried reader: $(cat err.txt)"
  run pack --out refused.exe one > /dev/null 2> err.txt
  [ $? -eq 2 ] || fail "missing --reader without a carried reader must be a usage error"
  grep -q "carries no bare reader" err.txt || fail "missing reader message: $(cat err.txt)"
fi

# ---- check: the book checker, and pack's refusal of books the reader would stumble over ----
run check sample.exe > check.txt
rc=$?
[ $rc -eq 0 ] && grep -q "no problems" check.txt || fail "check of the sample book: status $rc, $(cat check.txt)"
run check damaged.exe > check.txt
rc=$?
[ $rc -eq 1 ] && grep -q "$last" check.txt && grep -q "buffer error" check.txt ||
  fail "check of a truncated book: status $rc, $(cat check.txt)"
mkdir -p page && printf '<html>' > page/index.htm
printf '[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n[cTool]\nbgColor=skyblue\n' > colour.ini
printf 'Gone\tgone.htm\n' > gone.txt
rm -f refused.exe
run pack --reader "$bare" --out refused.exe --settings colour.ini page > /dev/null 2> err.txt &&
  fail "a colour the reader cannot convert accepted"
grep -q "bgColor" err.txt && [ ! -e refused.exe ] || fail "bad colour: $(cat err.txt)"
run pack --reader "$bare" --out refused.exe --contents gone.txt page > /dev/null 2> err.txt &&
  fail "a contents link to no entry accepted"
grep -q "gone.htm" err.txt && [ ! -e refused.exe ] || fail "contents link: $(cat err.txt)"
# ---- end of check ----

# ---- bounds: outlines deeper than 1000 levels ----
for levels in 1000 1001; do
  for ((i = 0; i < levels; i++)); do printf '%*sn%d\tINDEX.HTM\n' $((2 * i)) '' "$i"; done > "deep$levels.txt"
done
run pack --reader "$bare" --out deep.exe --contents deep1000.txt page > /dev/null 2> err.txt || fail "pack of an outline 1000 deep: $(cat err.txt)"
[ "$(run toc deep.exe | tr -d '\r')" = "$(cat deep1000.txt)" ] || fail "toc of an outline 1000 deep"
rm -f refused.exe
run pack --reader "$bare" --out refused.exe --contents deep1001.txt page > /dev/null 2> err.txt &&
  fail "an outline 1001 deep accepted"
grep -q "line 1001: the contents are nested deeper than 1000 levels" err.txt && [ ! -e refused.exe ] ||
  fail "outline 1001 deep: $(cat err.txt)"
# ---- end of bounds ----

# ---- paths with characters the system's ANSI code page lacks ----
# Every command takes its paths whole, Chinese and an emoji included (on
# Windows through the wide command line): the book, its sources, the outputs.
odd="书籍📖"
mkdir -p "$odd" && cp -r "$src/samples/book" "$odd/页面📚" && cp "$src/samples/settings.ini" "$odd/设置📖.ini" &&
  cp "$src/samples/contents.txt" "$odd/目录📖.txt" || fail "copy of the sample book under $odd"
book="$odd/春江📖.exe"
run pack --reader "$bare" --out "$book" --settings "$odd/设置📖.ini" --contents "$odd/目录📖.txt" "$odd/页面📚" \
  > /dev/null 2>&1 || fail "pack with $odd paths"
cmp -s "$book" sample.exe || fail "the book packed from $odd paths differs from the one packed from plain paths"
[ "$(run list "$book" | tr -d '\r')" = "$expected" ] || fail "list $book"
run cat "$book" index.htm > odd-index.htm && cmp -s odd-index.htm "$src/samples/book/index.htm" || fail "cat $book"
run settings "$book" | tr -d '\r' | grep -qxF "title=春江花月夜" || fail "settings $book"
[ "$(run toc "$book" | tr -d '\r')" = "$(tr -d '\r' < "$src/samples/contents.txt")" ] || fail "toc $book"
run search "$book" 江月 | tr -d '\r' | grep -qxF "1 页面找到" || fail "search $book"
run check "$book" > /dev/null 2>&1 || fail "check $book"
run extract "$book" "$odd/解开📂" > /dev/null 2>&1 && cmp -s "$odd/解开📂/INDEX.HTM" "$src/samples/book/index.htm" ||
  fail "extract $book"
run unpack "$book" "$odd/项目📂" > /dev/null 2>&1 && [ -f "$odd/项目📂/settings.ini" ] || fail "unpack $book"
if run --help | grep -q "ebook-tool serve"; then  # a tool built without the HTTP library has no serve
  "${tool[@]}" serve "$book" --port 0 > serve.out 2> serve.err &  # not through run: $! must be the tool
  serving=$!
  while [ ! -s serve.out ] && kill -0 "$serving" 2> /dev/null; do sleep 0.05; done  # its line, or its end
  grep -q '^serving 春江花月夜 at http://127\.0\.0\.1:[0-9]*/' serve.out || fail "serve $book: $(cat serve.out serve.err)"
  kill -INT "$serving" 2> /dev/null
  wait "$serving"
fi
# ---- end of paths ----

finish ebook-tool
