#!/usr/bin/env bash
# ebook-tool import of an EPUB and a CHM whose file names a book cannot hold
# (二 东 多 hold the byte 0xB6 in GBK, "#" no address reaches, two names that
# differ in letter case): every file is kept under a new name, said in one
# line each, every reference follows, the book packs, check calls it clean
# and search finds a word of the renamed page; the NCX and the navigation
# document are no files of the book; pack refuses such a name of a hand-made
# project and says what to do.
# Natively and under Wine.
# Usage: import_names_test.sh SOURCE_ROOT WORK_DIR [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin
python3 "$src/tests/import/make_names_epub.py" names.epub || fail "making the EPUB"

# ---- EPUB: renamed files, the references that follow, a clean book ----
run import names.epub names > out.txt 2> err.txt || fail "import: $(cat err.txt)"
renamed=$(tr -d '\r' < err.txt | grep '^ebook-tool import: renamed ' | sed 's/^ebook-tool import: renamed //; s/: .*//')
expected='OEBPS/Text/封二.xhtml to OEBPS/Text/封_.xhtml
OEBPS/Text/第二章.xhtml to OEBPS/Text/第_章.xhtml
OEBPS/Text/note.xhtml to OEBPS/Text/note~2.xhtml
OEBPS/Styles/东.css to OEBPS/Styles/_.css
OEBPS/Images/多.png to OEBPS/Images/_.png
OEBPS/Images/a#b.png to OEBPS/Images/a_b.png'
[ "$renamed" = "$expected" ] || fail "renamed lines: $(cat err.txt)"
grep -q "renamed OEBPS/Text/第二章.xhtml to OEBPS/Text/第_章.xhtml: its name holds 二, whose GBK holds the byte 0xB6" \
  err.txt || fail "no reason given: $(cat err.txt)"
grep -q "imported names: 5 pages, 3 chapters, 2 pictures" out.txt || fail "summary: $(cat out.txt)"
files=$(cd names/book && find . -type f | LC_ALL=C sort | tr '\n' ' ')
[ "$files" = "./OEBPS/Images/_.png ./OEBPS/Images/a_b.png ./OEBPS/Styles/_.css ./OEBPS/Text/Note.xhtml ./OEBPS/Text/note~2.xhtml ./OEBPS/Text/封_.xhtml ./OEBPS/Text/第_章.xhtml ./OEBPS/Text/第一章.xhtml " ] ||
  fail "files (no toc.ncx, no nav.xhtml): $files"
[ "$(cat names/contents.txt)" = $'封二\tOEBPS/Text/封_.xhtml\n第一章\tOEBPS/Text/第一章.xhtml\n第二章\tOEBPS/Text/第_章.xhtml#s1' ] ||
  fail "contents: $(cat names/contents.txt)"
grep -qx "home=OEBPS/Text/封_.xhtml" names/settings.ini || fail "home: $(grep '^home' names/settings.ini)"
[ -s names/controls/logo.bmp ] || fail "the cover (多.png) made no logo"
first=names/book/OEBPS/Text/第一章.xhtml
for ref in 'href="第_章.xhtml#s1"' 'href="%E7%AC%AC_%E7%AB%A0.xhtml"' 'href="Note.xhtml"' 'href="note~2.xhtml"' \
  'src="../Images/_.png"' 'src="../Images/a_b.png"'; do
  grep -qF "$ref" "$first" || fail "第一章.xhtml lacks $ref: $(grep -o '\(href\|src\)="[^"]*"' "$first")"
done
grep -qF 'href="../Styles/_.css"' names/book/OEBPS/Text/第_章.xhtml &&
  grep -qF "url('../Images/_.png')" names/book/OEBPS/Text/第_章.xhtml || fail "第_章.xhtml: stylesheet or style url"
grep -qF 'url("../Images/_.png")' names/book/OEBPS/Styles/_.css || fail "the style sheet's url(): $(cat names/book/OEBPS/Styles/_.css)"
grep -qF 'xlink:href="../Images/_.png"' names/book/OEBPS/Text/封_.xhtml || fail "the SVG image"

run pack --reader "$bare" names > /dev/null 2> pack.err || fail "pack: $(cat pack.err)"
run check names.exe > check.txt 2>&1 || fail "check: $(cat check.txt)"
grep -q "no problems" check.txt || fail "check: $(cat check.txt)"
[ "$(run search names.exe 第二页的词 | tr -d '\r' | cut -f1)" = $'OEBPS/TEXT/第_章.XHTML\n1 页面找到' ] ||
  fail "search: $(run search names.exe 第二页的词)"

# --pack in one step, and --dry-run, which names the new names and writes nothing.
run import names.epub --pack --reader "$bare" --out once.exe > /dev/null 2> err.txt || fail "--pack: $(cat err.txt)"
run check once.exe > /dev/null 2>&1 || fail "check once.exe: $(run check once.exe 2>&1)"
run import names.epub --dry-run > dry.txt 2>&1 || fail "--dry-run: $(cat dry.txt)"
grep -q "^renamed OEBPS/Images/多.png to OEBPS/Images/_.png" dry.txt || fail "--dry-run: $(cat dry.txt)"

# ---- CHM (compiled here with chmcmd): a GBK page's links follow in GBK ----
if command -v chmcmd > /dev/null; then
  mkdir help && cd help
  { printf '<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312"><title>home</title></head><body>'
    printf '<a href="第二页.htm#b">下一页</a> <a href="%%E7%%AC%%AC%%E4%%BA%%8C%%E9%%A1%%B5.htm">再一次</a></body></html>' |
      iconv -f utf-8 -t gbk; } > index.htm
  printf '<html><head><meta charset="utf-8"><title>2</title></head><body><p id="b">第二页的内容</p></body></html>' > 第二页.htm
  echo notes of the help compiler > _#_README_#_
  { printf '<html><body><ul>\n<li><object type="text/sitemap"><param name="Name" value="home"><param name="Local" value="index.htm"></object>\n'
    printf '<li><object type="text/sitemap"><param name="Name" value="two"><param name="Local" value="'
    printf '第二页' | iconv -f utf-8 -t gbk
    printf '.htm"></object>\n</ul></body></html>\n'; } > toc.hhc
  printf '[OPTIONS]\nCompiled file=help.chm\nContents file=toc.hhc\nDefault topic=index.htm\nTitle=Help\nLanguage=0x804\n\n[FILES]\nindex.htm\n第二页.htm\n_#_README_#_\n' > help.hhp
  chmcmd help.hhp > chmcmd.log 2>&1 || fail "chmcmd: $(tail -3 chmcmd.log)"
  cd ..
  run import help/help.chm help-book > out.txt 2> err.txt || fail "chm: $(cat err.txt)"
  grep -q "renamed 第二页.htm to 第_页.htm: " err.txt || fail "chm renamed: $(cat err.txt)"
  [ "$(cd help-book/book && ls | LC_ALL=C sort | tr '\n' ' ')" = "index.htm toc.hhc 第_页.htm " ] ||
    fail "chm files (no _#_README_#_): $(ls help-book/book)"
  [ "$(cat help-book/contents.txt)" = $'home\tindex.htm\ntwo\t第_页.htm' ] || fail "chm contents: $(cat help-book/contents.txt)"
  page=$(iconv -f gbk -t utf-8 help-book/book/index.htm) || fail "index.htm is no longer GBK"
  [[ $page == *'href="第_页.htm#b"'*'href="%E7%AC%AC_%E9%A1%B5.htm"'* ]] || fail "chm links: $page"
  run pack --reader "$bare" help-book > /dev/null 2> pack.err || fail "chm pack: $(cat pack.err)"
  run check help-book.exe 2>&1 | grep -q "no problems" || fail "chm check: $(run check help-book.exe 2>&1)"
else
  fail "chmcmd is not installed (scripts/install-deps.sh installs fp-utils)"
fi

# ---- pack: a hand-made project with such a name is refused, with what to do ----
mkdir -p hand/book && echo '<p>二</p>' > hand/book/第二章.htm
run pack --reader "$bare" hand > out.txt 2> err.txt
rc=$?
[ $rc -eq 1 ] && [ ! -e hand.exe ] || fail "pack of 第二章.htm: status $rc"
grep -q "file 第二章.htm: its name holds 二, whose GBK holds the byte 0xB6 .*rename it (第_章.htm would do)" err.txt ||
  fail "pack's message: $(cat err.txt)"

finish "import names"
