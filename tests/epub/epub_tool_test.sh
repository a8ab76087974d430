#!/usr/bin/env bash
# ebook-tool epub end to end: the sample book and a tag-soup book pass
# epubcheck with no error and no warning; the same book gives the same bytes;
# an existing file is never overwritten unless --force; notes name what could
# not be carried over; hostile books end in bounded memory (natively).
# Usage: epub_tool_test.sh SOURCE_ROOT WORK_DIR MAKE_HOSTILE_BOOK|none TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2 make_hostile=$3
shift 3
tool=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin
. "$src/tests/epub/epubcheck.sh"
# entry EPUB PATH: one file of the container.
entry() { python3 -c 'import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' "$1" "$2"; }

# The sample book.
run pack --reader "$bare" --out sample.exe --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" "$src/samples/book" > /dev/null 2>&1 || fail "pack of the sample book"
run epub sample.exe > out.txt 2> err.txt
rc=$?
[ $rc -eq 0 ] && [ ! -s err.txt ] || fail "sample: status $rc, $(cat err.txt)"
grep -q "^wrote sample.epub: 5 pages, 1 pictures, 0 other files, 0 notes" out.txt || fail "sample summary: $(cat out.txt)"
epubcheck sample.epub
python3 - sample.epub <<'PY' || fail "sample container"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
first = z.infolist()[0]
assert first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED and not first.extra, first
assert z.read("mimetype") == b"application/epub+zip"
assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist()[1:])
assert len({i.date_time for i in z.infolist()}) == 1
opf = z.read("EPUB/package.opf").decode()
spine = [line.split('"')[1] for line in opf.splitlines() if line.startswith("<itemref")]
items = {l.split('id="')[1].split('"')[0]: l.split('href="')[1].split('"')[0] for l in opf.splitlines() if l.startswith("<item ")}
order = [items[i] for i in spine]
# Home first, then the contents' order, then the rest.
assert order[:2] == ["INDEX.xhtml", "CHAPTER1.xhtml"], order
assert "<dc:title>春江花月夜</dc:title>" in opf and "<dc:creator>张若虚</dc:creator>" in opf, opf
nav = z.read("EPUB/nav.xhtml").decode()
assert '<a href="CHAPTER2.xhtml">第二章　江畔何人</a>' in nav, nav
index = z.read("EPUB/INDEX.xhtml").decode()
assert "#DO#" not in index and "显示一条消息" in index
PY

# Never over an existing file; --force replaces it whole; the same bytes twice.
cp sample.epub first.epub
echo keep > sample.epub
run epub sample.exe > /dev/null 2> err.txt
[ $? -eq 2 ] && [ "$(cat sample.epub)" = keep ] && grep -q "exists" err.txt || fail "an existing file was not kept: $(cat err.txt)"
run epub sample.exe --force > /dev/null 2>&1 || fail "--force"
cmp -s first.epub sample.epub || fail "the same book gave other bytes"
SOURCE_DATE_EPOCH=1700000000 run epub sample.exe --out dated.epub > /dev/null 2>&1
entry dated.epub EPUB/package.opf | grep -q '<meta property="dcterms:modified">2023-11-14T22:13:20Z</meta>' ||
  fail "SOURCE_DATE_EPOCH not used"
[ -z "$(ls -A . | grep '\.tmp$')" ] || fail "a temporary file was left: $(ls -A)"
run epub > /dev/null 2>&1; [ $? -eq 2 ] || fail "no book: not a usage error"
run epub sample.exe --bogus > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown option: not a usage error"
run epub missing.exe > /dev/null 2>&1; [ $? -eq 2 ] && [ ! -e missing.epub ] || fail "a missing book"

# The tag-soup book: every charset, a Chinese folder, links in other case,
# an absent page, a BMP, GBK CSS, a script, a command link, a damaged entry.
python3 "$here/make_soup_book.py" soup || fail "making the tag-soup book"
# --keep-bytes: the pages keep their own charsets (and broken bytes), which epub is to decode.
run pack --reader "$bare" --keep-bytes --out soup.exe --settings soup/settings.ini --contents soup/contents.txt soup/book > /dev/null 2>&1 ||
  fail "pack of the tag-soup book"
python3 "$here/damage_entry.py" soup.exe DAMAGED.HTM || fail "damaging an entry"
run epub soup.exe > out.txt 2> err.txt
[ $? -eq 1 ] || fail "soup: status not 1 with notes"
grep -q "^wrote soup.epub: 8 pages, 1 pictures, 2 other files, 2 notes" out.txt || fail "soup summary: $(cat out.txt)"
grep -q "^ebook-tool epub: note: INDEX.HTM: the link to absent.htm became text" err.txt || fail "no note of the absent page: $(cat err.txt)"
grep -q "^ebook-tool epub: note: DAMAGED.HTM cannot be read: data error" err.txt || fail "no note of the damaged entry: $(cat err.txt)"
epubcheck soup.epub
python3 - soup.epub <<'PY' || fail "tag-soup contents"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
page = lambda n: z.read("EPUB/" + n).decode("utf-8")
assert "EPUB/PIC.png" in names and "EPUB/SCRIPT.JS" not in names, names
assert z.read("EPUB/PIC.png")[:8] == b"\x89PNG\r\n\x1a\n"
assert "EPUB/中文目录/页面.xhtml" in names, names
index = page("INDEX.xhtml")
for text in ["标题", "粗斜体", "A&amp;B", "表格前的字", 'href="GB2312.xhtml"', 'href="BIG5.xhtml#Part2"',
             'href="%E4%B8%AD%E6%96%87%E7%9B%AE%E5%BD%95/%E9%A1%B5%E9%9D%A2.xhtml">escaped', "不在", "命令", 'src="PIC.png"']:
    assert text in index, text
for gone in ["script", "alert", "onload", "onclick", "#DO#", "javascript", "absent.htm"]:
    assert gone not in index.lower(), gone
assert index.count("表格前的字") == 1
assert "繁體中文頁面" in page("BIG5.xhtml") and "简体中文页面" in page("GB2312.xhtml")
assert "UTF-8 页面 ✓ €" in page("UTF8.xhtml") and "有 BOM 的页面" in page("BOM.xhtml")
assert "前\ufffd后" in page("INVALID.xhtml")
assert 'src="../PIC.png"' in page("中文目录/页面.xhtml")
css = z.read("EPUB/STYLE.CSS").decode("utf-8")
assert "@charset" not in css and '"宋体"' in css and 'url("PIC.png")' in css, css
# What EPUB style sheets may not hold is left out; a sheet imported by one before it is still imported.
assert '@import url("ZLAST.CSS")' in css and "direction" not in css and "bidi" not in css, css
assert css.rstrip().endswith("h2 { color: #600}") and "color: #333 }" in css, css
assert "could not be read" in page("DAMAGED.xhtml")
opf = z.read("EPUB/package.opf").decode()
assert "<dc:title>乱码汤</dc:title>" in opf
PY

# Hostile books (the bounds test's): bounded time and memory, notes, a valid container.
if [ "$make_hostile" != none ]; then
  "$make_hostile" contents-empty 2300000 records.exe && "$make_hostile" contents-deep 20000 deep.exe &&
    "$make_hostile" repeated-page 60 page.exe && "$make_hostile" overlapping-names 50000 names.exe ||
    fail "making the hostile books"
  for book in records deep page names; do
    (ulimit -v 614400 && exec "${tool[@]}" epub $book.exe) > $book.out 2> $book.err
    rc=$?
    [ $rc -le 1 ] && [ -s $book.epub ] || fail "hostile $book: status $rc, $(head -c 300 $book.err)"
    [ "$(wc -c < $book.err)" -le $((1024 * 1024)) ] || fail "hostile $book: $(wc -c < $book.err) bytes of notes"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).testzip()' $book.epub || fail "hostile $book: container"
  done
  epubcheck deep.epub  # no page at all: a title page stands in
fi
finish "epub"
