#!/usr/bin/env bash
# Import on a corpus in the style of real files (tests/import/make_corpus.py):
# each source imports, packs, checks clean and is found by search; its EPUB
# passes epubcheck with no error and no warning; its text in the EPUB equals
# the source's character for character outside whitespace. One line per case
# reports pages, contents entries kept against the source's, characters
# differing and epubcheck's verdict.
# Usage: import_corpus_test.sh SOURCE_ROOT WORK_DIR [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
here=$(cd "$(dirname "$0")" && pwd)
. "$src/tests/tool/harness.sh"
bare=$src/tests/tool/bare-reader.bin
jar=/usr/share/java/epubcheck.jar
[ -f "$jar" ] || { fail "epubcheck is not installed (scripts/install-deps.sh installs it)"; finish "import corpus"; }
command -v chmcmd > /dev/null || { fail "chmcmd is not installed (fp-utils)"; finish "import corpus"; }

# differing SOURCE_TEXT EPUB: the characters (outside whitespace) by which the
# EPUB's pages, in reading order, differ from the source's text. Left out of
# the EPUB's text: what import adds (the contents list, the links to the
# previous and next pages).
differing() {
  python3 - "$1" "$2" <<'PY'
import difflib, html.parser, re, sys, zipfile
z = zipfile.ZipFile(sys.argv[2])
opf = z.read("EPUB/package.opf").decode()
hrefs = dict(re.findall(r'<item id="([^"]+)" href="([^"]+)"', opf))
spine = re.findall(r'<itemref idref="([^"]+)"', opf)
class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.parts = []; self.skip = 0; self.anchor = []
    def handle_starttag(self, tag, attrs):
        if tag in ("title", "ul", "style"): self.skip += 1
        if tag == "a": self.anchor.append("")
    def handle_endtag(self, tag):
        if tag in ("title", "ul", "style"): self.skip -= 1
        if tag == "a" and self.anchor:
            t = self.anchor.pop()
            if t not in ("上一页", "目录", "下一页") and not self.skip: self.parts.append(t)
    def handle_data(self, data):
        if self.skip: return
        if self.anchor: self.anchor[-1] += data
        else: self.parts.append(data.replace("|", "") if data.strip() == "|" else data)
got = ""
for idref in spine:
    from urllib.parse import unquote
    t = Text(); t.feed(z.read("EPUB/" + unquote(hrefs[idref])).decode()); got += "".join(t.parts)
want = open(sys.argv[1], encoding="utf-8").read()
strip = lambda s: re.sub(r"\s+", "", s)
a, b = strip(want), strip(got)
same = sum(m.size for m in difflib.SequenceMatcher(None, a, b, autojunk=False).get_matching_blocks())
print(len(a) + len(b) - 2 * same)
PY
}

report=""
# case CASE SEARCH-WORD (a word of a page after the first; the EPUBs' UTF-8
# .xhtml pages are searched as pack stored them, in GBK)
for line in "epub2-fragments two" "epub3-ru Включение" "epub3-ja 記憶" "chm-nosystem 安装" "chm-dead 灯塔" "poems 明月" \
  "wrapped winter"; do
  set -- $line
  case=$1 word=$2
  python3 "$here/make_corpus.py" "$case" "$case" || { fail "$case: making the source"; continue; }
  case $case in
    epub*) source=$case/book.epub ;;
    chm*) (cd "$case" && chmcmd help.hhp > chmcmd.log 2>&1) || { fail "$case: chmcmd"; continue; }
          source=$case/help.chm ;;
    poems) source=$case/poems.txt ;;
    wrapped) source=$case/wrapped.txt ;;
  esac
  run import "$source" "$case-project" > "$case.out" 2> "$case.err" || { fail "$case import: $(cat "$case.err")"; continue; }
  notes=$(grep -c '^ebook-tool import: note:' "$case.err")
  grep -q ", $notes notes$" "$case.out" || fail "$case: notes printed ($notes) and counted differ: $(cat "$case.out")"
  run pack --reader "$bare" --out "$case.exe" "$case-project" > /dev/null 2> "$case.pack" ||
    { fail "$case pack: $(cat "$case.pack")"; continue; }
  run check "$case.exe" > "$case.check" 2>&1 && grep -q "no problems" "$case.check" || fail "$case check: $(cat "$case.check")"
  if [ "$word" != - ]; then
    hits=$(run search "$case.exe" "$word" | tr -d '\r' | tail -1 | grep -o '^[0-9]*')
    [ "${hits:-0}" -ge 1 ] || fail "$case: search for $word found nothing"
  fi
  run epub "$case.exe" --out "$case.epub" > "$case.epub.out" 2>&1 || fail "$case epub: $(cat "$case.epub.out")"
  java -jar "$jar" "$case.epub" > "$case.epubcheck" 2>&1
  verdict=$(grep -o "Messages: .*" "$case.epubcheck" || echo "no verdict")
  grep -q "Messages: 0 fatals / 0 errors / 0 warnings" "$case.epubcheck" ||
    fail "$case epubcheck: $(grep -E 'ERROR|WARNING|FATAL' "$case.epubcheck" | head -5)"
  diff=$(differing "$case/source.txt" "$case.epub")
  [ "$diff" = 0 ] || fail "$case: $diff characters differ from the source"
  pages=$(grep -o '[0-9]* pages' "$case.out")
  kept=$(grep -c . "$case-project/contents.txt")
  report+="$case: $pages, contents $kept kept of $(cat "$case/source-contents") in the source, $diff characters differ, epubcheck $verdict"$'\n'
done

# What each case is about.
grep -q $'#s2$' <(cut -f2 epub2-fragments-project/contents.txt) || fail "fragments: $(cat epub2-fragments-project/contents.txt)"
grep -q "2 contents link(s) lead to no file of the book" epub2-fragments.err || fail "dead links: $(cat epub2-fragments.err)"
grep -qi 'href="ch1.xhtml#s2"' <(unzip -C -p epub2-fragments.epub EPUB/OEBPS/ch2.xhtml) || fail "link with a fragment between pages"
grep -q '<dc:language>ru</dc:language>' <(unzip -p epub3-ru.epub EPUB/package.opf) || fail "ru: language"
unzip -C -p epub3-ru.epub EPUB/OEBPS/text/p3.xhtml | grep -q "Батарея" || fail "ru: page without a declaration not UTF-8"
grep -q '<dc:language>ja</dc:language>' <(unzip -p epub3-ja.epub EPUB/package.opf) || fail "ja: language"
grep -q "第二章 台所?書斎" epub3-ja-project/contents.txt && grep -q "U+2027" epub3-ja.err &&
  grep -q "第一章 はじめに" epub3-ja-project/contents.txt || fail "ja captions: $(cat epub3-ja-project/contents.txt) $(cat epub3-ja.err)"
grep -qx "home=index.htm" chm-nosystem-project/settings.ini && grep -qx "title=帮助主页" chm-nosystem-project/settings.ini ||
  fail "chm without #SYSTEM: $(grep -E '^(home|title)=' chm-nosystem-project/settings.ini)"
grep -q "2 contents link(s) lead to no file" chm-dead.err || fail "chm dead links: $(cat chm-dead.err)"
! grep -q "其" poems-project/contents.txt && grep -qx "title=唐诗选读" poems-project/settings.ini &&
  grep -qx "author=" poems-project/settings.ini || fail "poems: $(cat poems-project/contents.txt; grep -E '^(title|author)=' poems-project/settings.ini)"
iconv -f gbk -t utf-8 poems-project/book/index.htm | grep -q "<p>床前明月光，</p>" || fail "poems: verse lines not kept"
[ "$(iconv -f gbk -t utf-8 wrapped-project/book/c*.htm | grep -c '<p>The keeper\|<p>In winter\|<p>When the')" = 3 ] ||
  fail "wrapped: paragraphs not joined"
iconv -f gbk -t utf-8 wrapped-project/book/c001.htm | grep -q "thirty years, and lit" || fail "wrapped: lines not joined"
run import poems/poems.txt --dry-run > dry.txt 2>&1 || fail "--dry-run: $(cat dry.txt)"
grep -q "decision: 3 author lines: a collection" dry.txt && grep -q "kept as verse" dry.txt && [ ! -e poems-dry ] ||
  fail "--dry-run: $(cat dry.txt)"

printf '%s' "$report"
finish "import corpus"
