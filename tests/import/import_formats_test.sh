#!/usr/bin/env bash
# ebook-tool import of EPUBs and CHMs end to end: an EPUB 3 and an EPUB 2
# become projects with their pages, files, contents, title, author and cover;
# hostile EPUBs are refused with a clear error and nothing outside DIR; the
# round trip import(epub(BOOK)) keeps every page's text and the contents'
# captions; CHMs compiled here with chmcmd (a Chinese file name, a GBK
# sitemap, a huge sitemap) become books check calls clean.
# Under Wine (MODE wine) only the EPUB 3 and the Chinese CHM are imported.
# Usage: import_formats_test.sh SOURCE_ROOT WORK_DIR all|wine [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2 mode=$3
shift 3
tool=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin
epub() { python3 "$here/make_hostile_epub.py" "$1" "$1.epub" || fail "making the $1 EPUB"; }
# text_of FILE CHARSET: the text of an HTML page, blanks removed.
text_of() {
  python3 - "$1" "$2" <<'PY'
import html.parser, re, sys
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.parts = []; self.skip = 0
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "title"): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ("script", "style", "title"): self.skip -= 1
    def handle_data(self, data):
        if not self.skip: self.parts.append(data)
t = Text(); t.feed(open(sys.argv[1], "rb").read().decode(sys.argv[2], "replace"))
print(re.sub(r"\s+", "", "".join(t.parts)))
PY
}

# ---- EPUB 3 and EPUB 2 ----
kinds="plain epub2"
[ "$mode" = wine ] && kinds=plain
for kind in $kinds; do
  epub $kind
  run import $kind.epub $kind > out.txt 2> err.txt || fail "$kind: $(cat err.txt)"
  grep -q "imported $kind: 2 pages, 3 chapters, 2 pictures, 0 notes" out.txt || fail "$kind summary: $(cat out.txt)"
  for f in "OEBPS/text/one.xhtml" "OEBPS/text/two b.xhtml" OEBPS/text/css/style.css OEBPS/images/pic.png OEBPS/fonts/f.ttf; do
    [ -f "$kind/book/$f" ] || fail "$kind: no $f"
  done
  grep -qx "home=OEBPS/text/one.xhtml" $kind/settings.ini && grep -qx "title=山居笔记" $kind/settings.ini &&
    grep -qx "author=余某" $kind/settings.ini || fail "$kind settings: $(grep -E '^(home|title|author)=' $kind/settings.ini)"
  grep -q 'charset=utf-8' "$kind/book/OEBPS/text/one.xhtml" || fail "$kind: no charset declaration"
  head -c 2 $kind/controls/logo.bmp | grep -q BM || fail "$kind: no cover as logo.bmp"
  run pack --reader "$bare" $kind > /dev/null 2> pack.err || fail "$kind pack: $(cat pack.err)"
  run check $kind.exe 2>&1 | grep -q "no problems" || fail "$kind check: $(run check $kind.exe)"
done
[ "$(cat plain/contents.txt)" = $'第一篇 山\tOEBPS/text/one.xhtml\n  一节\tOEBPS/text/one.xhtml#s2\n第二篇 水\tOEBPS/text/two b.xhtml' ] ||
  fail "nav contents: $(cat plain/contents.txt)"
[ "$mode" = wine ] || [ "$(cat epub2/contents.txt)" = $'卷一 山\tOEBPS/text/one.xhtml\n  一节\tOEBPS/text/one.xhtml#s2\n卷二 水\tOEBPS/text/two b.xhtml' ] ||
  fail "NCX contents: $(cat epub2/contents.txt)"
if [ "$mode" != wine ]; then
epub fonts
run import fonts.epub fonts > /dev/null 2>&1 || fail "obfuscated fonts are no DRM"

# ---- hostile EPUBs: a clear error, DIR not made, nothing outside it ----
for case in "bomb:zip bomb" "liar:damaged" "escape:leaves the book's folder" "drm:DRM" "entities:entities" "nompt:no EPUB"; do
  kind=${case%%:*} message=${case#*:}
  epub $kind
  mkdir -p "sandbox-$kind"
  (cd "sandbox-$kind" && run import ../$kind.epub out > ../out.txt 2> ../err.txt)
  rc=$?
  [ $rc -eq 2 ] && grep -q "$message" err.txt || fail "$kind: status $rc, $(cat err.txt)"
  [ -z "$(ls -A "sandbox-$kind")" ] || fail "$kind: wrote $(ls -A "sandbox-$kind")"
done
[ ! -e outside.txt ] || fail "a ../ name was written outside"

# ---- the round trip: import(epub(BOOK)) keeps the pages' text and the captions ----
run pack --reader "$bare" --out sample.exe --settings "$src/samples/settings.ini" --contents "$src/samples/contents.txt" \
  "$src/samples/book" > /dev/null 2>&1 || fail "pack of the sample book"
run epub sample.exe > /dev/null 2>&1 || fail "epub of the sample book"
run import sample.epub again > /dev/null 2> err.txt || fail "import of sample.epub: $(cat err.txt)"
run pack --reader "$bare" again > /dev/null 2>&1 || fail "pack of the imported sample"
run extract sample.exe first-pages > /dev/null 2>&1 && run extract again.exe second-pages > /dev/null 2>&1 || fail "extract"
pages=0
for page in first-pages/*.htm first-pages/*.HTM; do
  [ -f "$page" ] || continue
  stem=$(basename "$page"); stem=${stem%.*}
  other=$(ls second-pages/EPUB/ 2>/dev/null | LC_ALL=C grep -ixF "$stem.xhtml" | head -1)
  [ -n "$other" ] || { fail "round trip: no page for $stem"; continue; }
  pages=$((pages + 1))
  # pack stores the imported UTF-8 pages as GBK, so that the reader's search finds their words.
  [ "$(text_of "$page" gbk)" = "$(text_of "second-pages/EPUB/$other" gbk)" ] || fail "round trip text of $stem differs"
done
[ $pages -ge 4 ] || fail "round trip: only $pages pages compared ($(ls -R second-pages | head -20))"
captions() { run toc "$1" | tr -d '\r' | cut -f1; }  # with their depth
[ "$(captions again.exe)" = "$(captions sample.exe)" ] || fail "round trip captions: $(captions again.exe)"
fi

# ---- CHM: compiled here with chmcmd ----
if command -v chmcmd > /dev/null; then
  mkdir -p help/sub && cd help
  { printf '<html><head><meta http-equiv="Content-Type" content="text/html; charset=gb2312"><title>home</title></head><body><h1>'
    printf '帮助首页' | iconv -f utf-8 -t gbk
    printf '</h1><a href="sub/%s">next</a></body></html>' '第三页.htm'; } > index.htm
  { printf '<html><head><meta charset="utf-8"><title>2</title></head><body><p>第三页的内容</p></body></html>'; } > "sub/第三页.htm"
  { printf '<html><body><ul>\n<li><object type="text/sitemap"><param name="Name" value="'
    printf '帮助首页' | iconv -f utf-8 -t gbk
    printf '"><param name="Local" value="index.htm"></object>\n<ul><li><object type="text/sitemap"><param name="Name" value="'
    printf '第三页' | iconv -f utf-8 -t gbk
    printf '"><param name="Local" value="sub/'
    printf '第三页' | iconv -f utf-8 -t gbk
    printf '.htm"></object></ul>\n</ul></body></html>\n'; } > toc.hhc
  printf '[OPTIONS]\nCompiled file=help.chm\nContents file=toc.hhc\nDefault topic=index.htm\nTitle=Help Book\nLanguage=0x804\n\n[FILES]\nindex.htm\nsub/第三页.htm\n' > help.hhp
  chmcmd help.hhp > chmcmd.log 2>&1 || fail "chmcmd: $(tail -3 chmcmd.log)"
  cd ..
  run import help/help.chm help-book > out.txt 2> err.txt || fail "chm: $(cat err.txt)"
  grep -q "imported help-book: 2 pages, 2 chapters" out.txt || fail "chm summary: $(cat out.txt) $(cat err.txt)"
  [ "$(cat help-book/contents.txt)" = $'帮助首页\tindex.htm\n  第三页\tsub/第三页.htm' ] || fail "chm contents: $(cat help-book/contents.txt)"
  grep -qx "home=index.htm" help-book/settings.ini && grep -qx "title=Help Book" help-book/settings.ini ||
    fail "chm settings: $(grep -E '^(home|title)=' help-book/settings.ini)"
  cmp -s help/index.htm help-book/book/index.htm || fail "chm: the page's bytes changed"
  ls -R help-book/book | grep -q '^#\|^\$' && fail "chm: internal streams written"
  run pack --reader "$bare" help-book > /dev/null 2> pack.err || fail "chm pack: $(cat pack.err)"
  run check help-book.exe 2>&1 | grep -q "no problems" || fail "chm check: $(run check help-book.exe)"

  # A huge sitemap: cut with a note, in bounded time.
  [ "$mode" = wine ] && finish "import of EPUB and CHM"
  mkdir -p huge && cd huge
  echo '<html><body><p>x</p></body></html>' > index.htm
  python3 -c "
import sys
sys.stdout.write('<html><body><ul>' + ''.join('<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"n%d\"><param name=\"Local\" value=\"index.htm\"></object>' % i for i in range(150000)) + '</ul></body></html>')" > toc.hhc
  printf '[OPTIONS]\nCompiled file=huge.chm\nContents file=toc.hhc\nDefault topic=index.htm\nTitle=Huge\n\n[FILES]\nindex.htm\n' > huge.hhp
  chmcmd huge.hhp > chmcmd.log 2>&1 || fail "chmcmd huge: $(tail -3 chmcmd.log)"
  cd ..
  run import huge/huge.chm huge-book > out.txt 2> err.txt || fail "huge sitemap: $(cat err.txt)"
  grep -q "sitemap is cut" err.txt || fail "huge sitemap: no note: $(cat err.txt)"
else
  fail "chmcmd is not installed (scripts/install-deps.sh installs fp-utils)"
fi

finish "import of EPUB and CHM"
