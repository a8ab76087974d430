#!/usr/bin/env bash
# The rules every command keeps: a file that is no book is said to be none
# (status 2, with the import that would make one); one exit-status rule;
# nothing existing is replaced without --force (a project's own book aside),
# and what is replaced is replaced whole; every writing command says what it
# wrote; names are shown as the terminal shows them.
# Usage: rules_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$(dirname "$0")/harness.sh"

bare=$src/tests/tool/bare-reader.bin
pack_sample 2> /dev/null || fail "pack of the sample book"
serves=false
run --help | grep -q "ebook-tool serve" && serves=true

# ---- not a book: every command that reads one, checked by content ----
printf '第一章 开始\n天色已晚。\n' > novel.txt
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' > picture.png
cp "$bare" bare.exe
readers=("list" "cat @ INDEX.HTM" "settings" "toc" "search @ 天" "check" "extract @ out-x" "unpack @ out-u")
run --help | grep -q "ebook-tool epub" && readers+=("epub @ --out out.epub")
$serves && readers+=("serve @ --port 0")
for file in novel.txt picture.png bare.exe; do
  for command in "${readers[@]}"; do
    read -ra words <<< "${command}"
    [ "${#words[@]}" -eq 1 ] && words+=("@")
    args=()
    for w in "${words[@]}"; do [ "$w" = @ ] && args+=("$file") || args+=("$w"); done
    timeout 60 "${tool[@]}" "${args[@]}" > out.txt 2> err.txt
    rc=$?
    [ $rc -eq 2 ] && grep -qF "$file is not a book (no book entries found)" err.txt ||
      fail "$command on $file: status $rc, $(cat err.txt)"
    # import takes the novel, never the picture or a program.
    if [ "$file" = novel.txt ]; then
      grep -qF "to make a book of it: ebook-tool import novel.txt --pack" err.txt || fail "$command: no import hint"
    else
      grep -q "ebook-tool import" err.txt && fail "$command on $file: an import hint for what import refuses"
    fi
    [ -e out-x ] || [ -e out-u ] || [ -e out.epub ] && fail "$command on $file wrote something"
  done
done
# import names what it was given and what it takes.
run import picture.png pic-project > /dev/null 2> err.txt
rc=$?
[ $rc -eq 2 ] && grep -q "picture.png: a PNG picture, which import does not read (it takes a novel's text" err.txt &&
  [ ! -e pic-project ] || fail "import of a picture: status $rc, $(cat err.txt)"

# ---- exit statuses: 0 done, 1 the book has problems, 2 the command could not do its work ----
run cat sample.exe NO/SUCH.HTM > out.txt 2> err.txt
rc=$?
[ $rc -eq 2 ] && [ ! -s out.txt ] && grep -q "sample.exe has no entry NO/SUCH.HTM" err.txt ||
  fail "cat of a missing entry: status $rc, $(cat err.txt)"
run list missing.exe > /dev/null 2> err.txt
[ $? -eq 2 ] && grep -q "missing.exe" err.txt || fail "a missing file: $(cat err.txt)"
run list > /dev/null 2>&1
[ $? -eq 2 ] || fail "a usage error is not status 2"
head -c -20 sample.exe > damaged.exe
run check damaged.exe > /dev/null 2>&1
[ $? -eq 1 ] || fail "check of a damaged book is not status 1"
run --help | grep -q "2  the command could not do its work" || fail "--help does not state the exit statuses"

# ---- nothing replaced without --force; what is replaced is replaced whole ----
# Files: each writing command leaves an existing output alone (status 2) and replaces it with --force.
mkdir -p page && printf '<p>one</p>' > page/index.htm
file_writers=("pack --reader $bare --out @ page")
run reader --out carried.bin > /dev/null 2>&1 && file_writers+=("reader --out @")
run --help | grep -q "ebook-tool epub" && file_writers+=("epub sample.exe --out @")
file_writers+=("import novel.txt --pack --reader $bare --out @")
for command in "${file_writers[@]}"; do
  printf 'mine' > target.bin
  read -ra words <<< "${command//@/target.bin}"
  run "${words[@]}" > out.txt 2> err.txt
  rc=$?
  [ $rc -eq 2 ] && [ "$(cat target.bin)" = mine ] && grep -q "target.bin exists (give --force to replace it)" err.txt ||
    fail "${words[0]} over a file: status $rc, $(cat err.txt)"
  run "${words[@]}" --force > out.txt 2> err.txt || fail "${words[0]} --force: $(cat err.txt)"
  printf mine | cmp -s - target.bin && fail "${words[0]} --force left the file as it was"
  grep -q "^wrote target.bin\|^imported target.bin" out.txt err.txt || fail "${words[0]}: no line saying what it wrote: $(cat out.txt err.txt)"
  ls -a | grep -q '\.target\.bin\..*tmp' && fail "${words[0]} left its temporary file"
done
# Folders: new, extract, unpack and import leave a folder with something in it alone, replace it with --force.
folder_writers=("new @" "extract sample.exe @" "unpack sample.exe @" "import novel.txt @")
for command in "${folder_writers[@]}"; do
  rm -rf full && mkdir -p full && printf 'mine' > full/keep.txt
  read -ra words <<< "${command//@/full}"
  run "${words[@]}" > out.txt 2> err.txt
  rc=$?
  [ $rc -eq 2 ] && [ "$(ls full)" = keep.txt ] && grep -q "not empty.*--force" err.txt ||
    fail "${words[0]} into a full folder: status $rc, $(cat err.txt)"
  run "${words[@]}" --force > out.txt 2> err.txt || fail "${words[0]} --force: $(cat err.txt)"
  [ ! -e full/keep.txt ] && [ -n "$(ls full)" ] || fail "${words[0]} --force: $(ls full)"
  grep -q "full" out.txt || fail "${words[0]}: no line saying what it wrote: $(cat out.txt)"
  [ "$(ls -a | grep -c '^\.full\.')" -eq 0 ] || fail "${words[0]} --force left a folder beside: $(ls -a)"
done
# A link is never written through, --force or not.
mkdir -p empty-target && ln -sfn empty-target link-dir
run extract sample.exe link-dir --force > /dev/null 2> err.txt
[ $? -eq 2 ] && [ -z "$(ls empty-target)" ] || fail "extract --force through a link: $(cat err.txt)"

# A project packed again replaces its own book, and says so; its author's own files are left out, in one line.
run new proj > out.txt 2> err.txt && grep -q "^wrote proj: a book project" out.txt || fail "new: $(cat out.txt err.txt)"
printf '# notes\n' > proj/README.md && mkdir -p proj/.git && printf 'x' > proj/.git/HEAD
run pack --reader "$bare" proj > /dev/null 2> err.txt || fail "pack of a project with a README: $(cat err.txt)"
tr -d '\r' < err.txt | grep -qx "ebook-tool pack: left out, beside the project's book/: .git/, README.md" ||
  fail "no line on what was left out: $(cat err.txt)"
listed=$(run list proj.exe)
grep -qi "readme\|HEAD\|settings.ini" <<< "$listed" && fail "the project's own files were packed"
run pack --reader "$bare" proj > /dev/null 2> err.txt || fail "pack again: $(cat err.txt)"
grep -q "replaced proj.exe, the book an earlier pack made" err.txt || fail "pack again: $(cat err.txt)"
printf 'not a book' > proj.exe
run pack --reader "$bare" proj > /dev/null 2> err.txt
[ $? -eq 2 ] && [ "$(cat proj.exe)" = "not a book" ] || fail "pack over a file that is no book: $(cat err.txt)"

# ---- names: a project's names are the file system's text, and messages show them as they are ----
mkdir -p named/book/第三卷 && printf '<p>一</p>' | iconv -f utf-8 -t gbk > named/book/第三卷/一.htm
printf 'x' > "named/book/第三卷/🙂.htm"
run pack --reader "$bare" named > /dev/null 2> err.txt && fail "a name GBK lacks accepted"
grep -qF "第三卷/🙂.htm: the name has characters that GBK does not have" err.txt ||
  fail "the refused name is not shown as it is: $(cat err.txt)"
rm "named/book/第三卷/🙂.htm"
run pack --reader "$bare" named > /dev/null 2> err.txt || fail "pack of Chinese names: $(cat err.txt)"
listed=$(run list named.exe | tr -d '\r')
grep -qx "第三卷/一.HTM" <<< "$listed" || fail "list: $listed"
run unpack named.exe named-again > /dev/null 2> err.txt || fail "unpack: $(cat err.txt)"
[ -f "named-again/book/第三卷/一.HTM" ] || fail "unpack did not write UTF-8 names: $(find named-again/book)"
run pack --reader "$bare" --out again.exe named-again > /dev/null 2> err.txt || fail "pack of the unpacked: $(cat err.txt)"
[ "$(run list again.exe)" = "$(run list named.exe)" ] || fail "unpack and pack changed the entries"

# ---- pages that are not GBK: converted by pack, so that search finds their words ----
mkdir -p mixed/book
printf '<html><head><meta charset="utf-8"><title>u</title></head><body><p>月光如水🙂</p></body></html>' > mixed/book/utf8.htm
printf '<p>春眠不觉晓</p>' > mixed/book/bare.htm  # UTF-8 bytes that are no GBK, no declaration
{ printf '<html><head><meta http-equiv="Content-Type" content="text/html; charset=big5"><title>b</title></head><body><p>'
  printf '繁體書頁' | iconv -f utf-8 -t big5
  printf '</p></body></html>'; } > mixed/book/big5.htm
printf '<p>%s</p>' "$(printf '本来就是' | iconv -f utf-8 -t gbk)" > mixed/book/index.htm
run pack --reader "$bare" mixed > /dev/null 2> err.txt || fail "pack of mixed pages: $(cat err.txt)"
grep -q "converted 3 page(s) to GBK (1 Big5, 2 UTF-8" err.txt && grep -q "search cannot find 1 character(s) GBK lacks, written as references: 🙂" err.txt ||
  fail "pack does not say what it converted: $(cat err.txt)"
for word in 月光 春眠 繁體 本来; do
  found=$(run search mixed.exe "$word" | tr -d '\r')
  grep -qx "1 页面找到" <<< "$found" || fail "search for $word: $found"
done
run cat mixed.exe UTF8.HTM | iconv -f gbk -t utf-8 | grep -qF '<meta charset="gbk">' || fail "declaration not rewritten"
run cat mixed.exe UTF8.HTM | grep -qF '&#128578;' || fail "a character GBK lacks is not a reference"
run cat mixed.exe BIG5.HTM | iconv -f gbk -t utf-8 | grep -qF 'charset=gbk"' || fail "the Big5 declaration not rewritten"
run pack --reader "$bare" --keep-bytes --force mixed > /dev/null 2> err.txt || fail "--keep-bytes: $(cat err.txt)"
run cat mixed.exe UTF8.HTM | cmp -s - mixed/book/utf8.htm || fail "--keep-bytes changed the page"
grep -q "converted" err.txt && fail "--keep-bytes still converted"

# Bytes that read as UTF-8 and as GBK alike (月光 in UTF-8 is 鏈堝厜 in GBK), with
# no declaration, are read as the book's other pages are, and pack says so; a
# declaration decides whatever the others are.
either=$(printf '<p>月光</p>')
mkdir -p leaning-utf8/book leaning-gbk/book
printf '<p>春眠不觉晓</p>' > leaning-utf8/book/a.htm
printf '<p>举头望明月</p>' > leaning-utf8/book/a2.htm  # two UTF-8 pages outweigh c.htm's gbk
printf '%s' "$either" > leaning-utf8/book/b.htm
printf '<meta charset="gbk">%s' "$either" > leaning-utf8/book/c.htm
printf '<p>本来就是</p>' | iconv -f utf-8 -t gbk > leaning-gbk/book/a.htm
printf '%s' "$either" > leaning-gbk/book/b.htm
mkdir -p leaning-declared/book  # what the other pages declare counts too
printf '<meta charset="utf-8"><p>Spring</p>' > leaning-declared/book/a.htm
printf '%s' "$either" > leaning-declared/book/b.htm
# BOOK NOTE FOUND: the note on B.HTM and a word search finds in one page.
for case in "leaning-utf8|read as UTF-8, as the book's other pages are|月光" \
            "leaning-gbk|read as GBK, as the book's other pages are|鏈堝厜" \
            "leaning-declared|read as UTF-8, as the book's other pages are|月光"; do
  IFS='|' read -r book note word <<< "$case"
  run pack --reader "$bare" "$book" > /dev/null 2> err.txt || fail "pack of $book: $(cat err.txt)"
  grep -qF "note: b.htm: declares no charset and its bytes read as UTF-8 and as GBK alike: $note" err.txt ||
    fail "$book: no note on the page read either way: $(cat err.txt)"
  grep -q "c.htm" err.txt && fail "$book: a declared page was read either way: $(cat err.txt)"
  found=$(run search "$book.exe" "$word" | tr -d '\r')
  grep -q "^B.HTM" <<< "$found" || fail "$book: search for $word: $found"
done
run cat leaning-utf8.exe C.HTM | cmp -s - leaning-utf8/book/c.htm || fail "a page declaring gbk was converted"

# ---- check finds what breaks a reader: a page's bytes against its charset, references to no entry ----
if run --help | grep -q "ebook-tool epub"; then  # the link walker comes with the EPUB writer's HTML parser
  mkdir -p broken/sub
  printf '<html><head><meta charset="gb2312"></head><body>\n<p>春眠不觉晓</p>\n</body></html>' > broken/utf8.htm
  printf '<html><body>\n<a href="sub/here.htm#top">ok</a>\n<a href="http://ebook/sub/gone.htm">gone</a>\n<img src="pic.png">\n<a href="#DO#show#x">command</a>\n<a href="%%E7%%AB%%A0.htm">escaped</a>\n</body></html>' > broken/index.htm
  printf '<link rel="stylesheet" href="../style.css"><a href="../index.htm">up</a><p style="background:url(../none.gif)">' > broken/sub/here.htm
  printf 'body{}\np{background:url(gone.png)}\n@import "sub/here.htm";' > broken/look.css
  printf 'x' > broken/章.htm
  run pack --reader "$bare" --keep-bytes --out broken.exe broken > /dev/null 2>&1 || fail "pack of the broken book"
  run check broken.exe > check.txt
  rc=$?
  [ $rc -eq 1 ] || fail "check of a broken book: status $rc"
  for line in "warning [charset-mismatch] UTF8.HTM: its bytes are UTF-8 but it declares gb2312" \
              "warning [broken-link] INDEX.HTM: line 3: <a> points at SUB/GONE.HTM" \
              "warning [broken-link] INDEX.HTM: line 4: <img> points at PIC.PNG" \
              "warning [broken-link] SUB/HERE.HTM: line 1: <link> points at STYLE.CSS" \
              "warning [broken-link] SUB/HERE.HTM: line 1: url() in the style of <p> points at NONE.GIF" \
              "warning [broken-link] LOOK.CSS: line 2: url() points at GONE.PNG"; do
    grep -qiF "$line" check.txt || fail "check does not say: $line ($(cat check.txt))"
  done
  grep -qi "HERE.HTM, which\|章.HTM, which\|#DO#\|INDEX.HTM, which" check.txt && fail "check reports links that work: $(cat check.txt)"
  run check sample.exe > check.txt || fail "check of the sample book: $(cat check.txt)"
fi

# ---- serve: a busy port is named, every address gives the addresses to open ----
if $serves; then
  "${tool[@]}" serve sample.exe --port 0 > serve.out 2> serve.err &
  serving=$!
  for _ in $(seq 600); do [ -s serve.out ] && break; sleep 0.05; done
  port=$(sed -n 's|.*:\([0-9]*\)/$|\1|p' serve.out)
  timeout 60 "${tool[@]}" serve sample.exe --port "$port" > /dev/null 2> err.txt
  rc=$?
  [ $rc -eq 2 ] && grep -q "port $port: in use" err.txt && grep -q -- "--port" err.txt ||
    fail "a busy port: status $rc, $(cat err.txt)"
  kill -INT "$serving" 2> /dev/null
  wait "$serving"
  "${tool[@]}" serve sample.exe --port 0 --bind 0.0.0.0 > serve.out 2> serve.err &
  serving=$!
  for _ in $(seq 600); do [ "$(wc -l < serve.out)" -ge 2 ] && break; sleep 0.05; done
  grep -q '^serving .* at http://127\.0\.0\.1:[0-9]*/$' serve.out && grep -q '^on the network:' serve.out &&
    ! grep -q '0\.0\.0\.0' serve.out || fail "--bind 0.0.0.0: $(cat serve.out)"
  kill -INT "$serving" 2> /dev/null
  wait "$serving"
fi

# ---- one table of what a name means: a page named .xhtml is a page for search, epub and serve alike ----
mkdir -p xpages && printf '<a href="ch.xhtml">next</a>' > xpages/index.htm &&
  printf '<html><head><title>ch</title></head><body><p>%s</p></body></html>' "$(printf '星河' | iconv -f utf-8 -t gbk)" > xpages/ch.xhtml
run pack --reader "$bare" --out xpages.exe xpages > /dev/null 2>&1 || fail "pack of .xhtml pages"
found=$(run search xpages.exe 星河 | tr -d '\r')
grep -q "^CH.XHTML" <<< "$found" || fail "search does not walk .xhtml pages: $found"
if run --help | grep -q "ebook-tool epub"; then
  run epub xpages.exe --out xpages.epub > /dev/null 2>&1 || fail "epub of .xhtml pages"
  python3 - xpages.epub << 'PY' || fail "epub did not take CH.XHTML as a page"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
page = [n for n in z.namelist() if n.lower().endswith("ch.xhtml")]
sys.exit(0 if page and "星河" in z.read(page[0]).decode("utf-8") else 1)
PY
fi
if $serves && command -v curl > /dev/null; then
  "${tool[@]}" serve xpages.exe --port 0 > serve.out 2> serve.err &
  serving=$!
  for _ in $(seq 600); do [ -s serve.out ] && break; sleep 0.05; done
  address=$(sed -n 's|.* at \(http://[^ ]*\)$|\1|p' serve.out)
  curl -s -D headers.txt -o /dev/null "${address}ebook/CH.XHTML" || fail "serve: no answer for CH.XHTML"
  grep -qi '^content-type: text/html; charset=gbk' headers.txt || fail "serve: CH.XHTML sent as $(grep -i content-type headers.txt)"
  kill -INT "$serving" 2> /dev/null
  wait "$serving"
fi

finish "ebook-tool rules"
