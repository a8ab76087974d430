#!/usr/bin/env bash
# ebook-tool import end to end: a novel with volumes becomes a project whose
# outline and pages are checked, that pack turns into a book check calls
# clean and in which search finds a word in exactly the chapters holding it;
# --pack in one step; the folder rules of extract; hostile texts end within
# bounds (natively, under an address-space limit).
# Usage: import_tool_test.sh SOURCE_ROOT WORK_DIR LIMIT_KB|none [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2 limit=$3
shift 3
tool=("$@")
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin

# ---- a GBK novel with a title, an author, front matter, volumes and chapters ----
python3 - <<'PY'
text = """《江湖夜雨》
作者：程十年

　　本书纯属虚构。

第一卷 少年游
第一章 离家
　　他在清晨离开了村子，山路上起了雾。
第二章 客栈
　　客栈里人声鼎沸，掌柜说起一把寒光闪闪的剑。
第二卷 江湖远
第三章 夜雨
　　夜雨敲窗，他想起了故乡。
第四章 青锋
　　青锋出鞘，寒光照人。
后记
　　写于某年春天。
"""
open("novel.txt", "wb").write(text.replace("\n", "\r\n").encode("gbk"))
PY
run import novel.txt novel > out.txt 2> err.txt
rc=$?
[ $rc -eq 0 ] && [ ! -s err.txt ] || fail "novel: status $rc, $(cat err.txt)"
grep -qx "imported novel: 8 pages, 5 chapters, 0 pictures, 0 notes" <(tr -d '\r' < out.txt) || fail "summary: $(cat out.txt)"
expected=$'江湖夜雨\tindex.htm\n第一卷 少年游\tv001.htm\n  第一章 离家\tc001.htm\n  第二章 客栈\tc002.htm\n第二卷 江湖远\tv002.htm\n  第三章 夜雨\tc003.htm\n  第四章 青锋\tc004.htm\n后记\tc005.htm'
[ "$(cat novel/contents.txt)" = "$expected" ] || fail "outline: $(cat novel/contents.txt)"
grep -qx "title=江湖夜雨" novel/settings.ini && grep -qx "author=程十年" novel/settings.ini &&
  grep -qx "home=index.htm" novel/settings.ini || fail "settings: $(grep -E '^(title|author|home)=' novel/settings.ini)"
iconv -f gbk -t utf-8 novel/book/c002.htm > c002.utf8 || fail "c002.htm is not GBK"
grep -qF '<p>　　客栈里人声鼎沸，掌柜说起一把寒光闪闪的剑。</p>' c002.utf8 || fail "paragraph: $(cat c002.utf8)"
grep -qF '本书纯属虚构' <(iconv -f gbk -t utf-8 novel/book/index.htm) || fail "front matter not on the home page"

run pack --reader "$bare" novel > /dev/null 2> pack.err || fail "pack: $(cat pack.err)"
run check novel.exe > check.txt 2>&1 || fail "check: $(cat check.txt)"
grep -q "no problems" check.txt || fail "check: $(cat check.txt)"
# 寒光 is in the text of chapters 2 and 4 and nowhere else.
[ "$(run search novel.exe 寒光 | tr -d '\r' | cut -f1)" = $'C002.HTM\nC004.HTM\n2 页面找到' ] ||
  fail "search: $(run search novel.exe 寒光)"

# ---- --pack: the book in one step, beside the source or at --out ----
printf 'Chapter 1\n\nIt rained.\n\nChapter 2\n\nThe sun came out.\n' > rain.txt
run import rain.txt --pack --reader "$bare" > out.txt 2> err.txt || fail "--pack: $(cat err.txt)"
[ -f rain.exe ] && grep -q "imported rain.exe: 3 pages, 2 chapters" out.txt || fail "--pack: $(cat out.txt)"
run check rain.exe > /dev/null 2>&1 || fail "check rain.exe"
run import rain.txt --pack --reader "$bare" --out other.exe --title "Rain & Sun" > /dev/null 2>&1 || fail "--pack --out"
run settings other.exe | tr -d '\r' | grep -qx "title=Rain & Sun" || fail "--title with --pack: $(run settings other.exe)"
[ -z "$(ls /tmp | grep '^ebook-import-' || true)" ] || fail "--pack left its project folder"

# ---- the folder rules: only a new or empty folder, never through a link ----
mkdir full && echo keep > full/x
run import novel.txt full > /dev/null 2> err.txt
[ $? -eq 2 ] && [ "$(ls full)" = x ] && grep -q "empty" err.txt || fail "a folder with files: $(cat err.txt)"
mkdir empty && run import novel.txt empty > /dev/null 2>&1 && [ -f empty/contents.txt ] || fail "an empty folder"
run import > /dev/null 2>&1; [ $? -eq 2 ] || fail "no source: not a usage error"
run import novel.txt x --out y.exe > /dev/null 2>&1; [ $? -eq 2 ] || fail "--out without --pack: not a usage error"
run import novel.txt enc --encoding klingon > /dev/null 2> err.txt
[ $? -eq 2 ] && grep -q "unknown encoding" err.txt && [ ! -e enc ] || fail "unknown encoding: $(cat err.txt)"
run import missing.txt m > /dev/null 2>&1; [ $? -eq 2 ] && [ ! -e m ] || fail "a missing source"

# ---- hostile texts: bounded memory, bounded output, a book check calls clean ----
if [ "$limit" != none ]; then
  hostile() {  # hostile NAME PYTHON-EXPRESSION-FOR-THE-BYTES
    python3 -c "import sys; sys.stdout.buffer.write($2)" > "$1.txt"
    (ulimit -v "$limit"; run import "$1.txt" "$1" > "$1.out" 2> "$1.err")
    local rc=$?
    [ $rc -eq 0 ] || fail "$1: status $rc, $(head -c 300 "$1.err")"
    [ "$(wc -c < "$1.err")" -lt 20000 ] || fail "$1: $(wc -c < "$1.err") bytes of notes"
    rm -f "$1.txt"
  }
  # A part longer than a page goes on in pages of 2 MiB of text each.
  hostile one-line 'b"x" * (64 << 20)'
  [ "$(ls one-line/book | wc -l)" = 32 ] && [ -f one-line/book/index-32.htm ] || fail "one line: $(ls one-line/book | head)"
  (ulimit -v "$limit"; run pack --reader "$bare" one-line > /dev/null 2>&1) || fail "pack of the one-line book"
  hostile empty-lines 'b"\n" * 1000000'
  hostile headings '"".join("第%d章\n" % i for i in range(1, 1000001)).encode()'
  # 20,000 parts; the last holds the other headings as text, in pages of 2 MiB.
  [ "$(ls headings/book | wc -l)" -le 20010 ] || fail "a million headings: $(ls headings/book | wc -l) pages"
  grep -q "kept as text" headings.err || fail "a million headings: no note"
  (ulimit -v "$limit"; run pack --reader "$bare" headings > /dev/null 2>&1) || fail "pack of the headings book"
  run check headings.exe > /dev/null 2>&1 || fail "check of the headings book"

  # Peak memory of import follows the largest page, not the text: the text
  # is read in pieces and each page written once made. The bound: four pages
  # of 2 MiB of text and 64 MB, whatever the text's size (the text read whole
  # came to 10 times its size). Blank lines cost nothing kept; a text without
  # headings, or with more headings than parts, becomes pages pack accepts.
  peak() {  # peak NAME PYTHON-EXPRESSION-FOR-THE-BYTES: imports, checks the peak, packs and checks the book
    python3 -c "import sys; sys.stdout.buffer.write($2)" > "$1.txt"
    /usr/bin/time -f %M -o "$1.kb" "${tool[@]}" import "$1.txt" "$1" > "$1.out" 2> "$1.err" ||
      fail "$1: $(head -c 300 "$1.err")"
    local kb
    kb=$(tail -1 "$1.kb")
    echo "$1: $(($(wc -c < "$1.txt") >> 20)) MB of text, peak $((kb / 1024)) MB"
    [ "${kb:-0}" -gt 0 ] && [ "$kb" -lt $(((4 * 2 + 64) * 1024)) ] || fail "$1: peak ${kb} KB"
    (ulimit -v "$limit"; run pack --reader "$bare" "$1" > /dev/null 2>&1) || fail "pack of $1"
    run check "$1.exe" > /dev/null 2>&1 || fail "check of $1.exe"
    rm -rf "$1.txt" "$1.exe" "$1"
  }
  if [ -x /usr/bin/time ]; then
    peak blank-lines 'b"Chapter 1\n" + b"\r" * (100 << 20)'
    peak blank-lf-lines 'b"Chapter 1\n" + b"\n" * (25 << 20)'
    peak repeated-heading '"第一章\n".encode() * (3 << 20)'
    peak headingless 'b"The keeper climbed the stairs at dusk and lit the great lamp above the rocks.\n" * 680000'
  else
    fail "/usr/bin/time is missing (package time)"
  fi
fi

finish import
