#!/usr/bin/env bash
# Book projects end to end: new, pack DIR, named switches, unpack, and the
# round trip pack(unpack(BOOK)) for the sample book and for books made as
# other compilers make them.
# Usage: project_test.sh SOURCE_ROOT WORK_DIR MAKE_FOREIGN_BOOK [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2 maker=$3
shift 3
tool=("$@")
emulator=("${tool[@]:0:${#tool[@]}-1}")
. "$(dirname "$0")/harness.sh"
foreign() { "${emulator[@]}" "$maker" "$bare" "$@"; }
bare=$src/tests/tool/bare-reader.bin

# ---- new, then pack DIR with nothing else ----
run new novel --title "春夜 & 秋月" || fail "new status"
for f in novel/settings.ini novel/contents.txt novel/book/index.htm novel/book/page2.htm; do
  [ -f "$f" ] || fail "new: no $f"
done
iconv -f utf-8 -t utf-8 novel/settings.ini > /dev/null 2>&1 || fail "new: settings.ini is not UTF-8"
# Every key the reader reads, and every switch by name.
for key in home start close width height bookmark title enumber author email web about logoURL bgColor txColor \
           buttonheight buttonwidth BL1 BL10 1 5 UseTOCauto UseTOC ShowBack ShowContents NoContextMenu LogoMode \
           LogoStretch ExtractMode HideToolbar StepContents FrameStyle Placement MinimizeIcon MaximizeIcon \
           SystemMenuIcon ToolbarBottom; do
  grep -q "^$key=" novel/settings.ini || fail "new: settings.ini has no key $key"
done
grep -q "^DATA=" novel/settings.ini && fail "new: settings.ini gives DATA instead of named switches"
# The home page is GBK, says so, and links to the second page.
iconv -f gbk -t utf-8 novel/book/index.htm > index.utf8 || fail "new: index.htm is not GBK"
grep -q 'charset=gb2312' index.utf8 || fail "new: index.htm declares no charset"
grep -q 'href="page2.htm"' index.utf8 || fail "new: index.htm does not link to page2.htm"
grep -q '春夜 &amp; 秋月' index.utf8 || fail "new: the title is not on the home page"

run pack --reader "$bare" novel 2> pack.err || fail "pack DIR: $(cat pack.err)"
[ -f novel.exe ] || fail "pack DIR did not write DIR.exe"
grep -q "novel.exe: 4 entries" pack.err || fail "pack summary: $(cat pack.err)"
[ "$(run list novel.exe | tr -d '\r' | tr '\n' ' ')" = "INDEX.HTM PAGE2.HTM XSE1.KEVU XTOC.KEVU " ] ||
  fail "pack DIR entries: $(run list novel.exe)"
run settings novel.exe | tr -d '\r' > novel.settings
for line in "DATA=1111111111000000000000000000201110" "home=index.htm" "title=春夜 & 秋月" "UseTOC=1" \
            "FrameStyle=2" "ShowBack=1"; do
  grep -qxF "$line" novel.settings || fail "pack DIR settings: no line '$line'"
done
[ "$(run toc novel.exe | tr -d '\r')" = $'春夜 & 秋月\tindex.htm\n  第二页\tpage2.htm' ] ||
  fail "pack DIR contents: $(run toc novel.exe)"
run pack --reader "$bare" --out elsewhere.exe novel/ 2> /dev/null && [ -f elsewhere.exe ] || fail "pack DIR --out"
# With the reader the tool carries (every build that has MinGW-w64), new and
# pack need nothing else: the book is that reader and the same entries.
if run reader --out carried.bin > /dev/null 2>&1; then
  run pack --out carried.exe novel 2> /dev/null || fail "pack DIR with the carried reader"
  [ "$(run list carried.exe)" = "$(run list novel.exe)" ] || fail "pack DIR with the carried reader: other entries"
  cmp -s -n "$(stat -c %s carried.bin)" carried.exe carried.bin || fail "the book does not begin with the carried reader"
fi

# A folder with a book/ folder is a project whatever else its author keeps beside it: that is left out, in one line.
mkdir -p plain/book && cp novel/book/index.htm plain/book/ && echo note > plain/notes.txt
run pack --reader "$bare" plain > /dev/null 2> err.txt || fail "pack of a project with a file of its own: $(cat err.txt)"
grep -q "left out, beside the project's book/: notes.txt" err.txt || fail "no line on what was left out: $(cat err.txt)"
[ "$(run list plain.exe | tr -d '\r' | tr '\n' ' ')" = "INDEX.HTM " ] ||
  fail "project with a file of its own, entries: $(run list plain.exe)"

# new writes only into a new or empty folder.
mkdir taken && echo keep > taken/mine.txt
run new taken > /dev/null 2>&1 && fail "new into a folder with a file in it"
[ "$(ls taken)" = mine.txt ] || fail "new wrote into a taken folder"

# ---- named switches: errors name the line, nothing is written ----
mkdir -p switches/book && echo '<p>x</p>' > switches/book/index.htm
check_switch_error() {  # check_switch_error SETTINGS_TEXT EXPECTED_MESSAGE_PART
  printf '%s' "$1" > switches/settings.ini
  rm -f switches.exe
  run pack --reader "$bare" switches 2> err.txt && fail "settings accepted: $1"
  grep -qF "$2" err.txt || fail "switch error for '$1': $(cat err.txt)"
  [ -f switches.exe ] && fail "a book was written for bad settings: $1"
}
check_switch_error $'[DATA]\nShowBack=1\nShowBak=1\n' "line 3: no switch is named 'ShowBak'"
check_switch_error $'[DATA]\nFrameStyle=12\n' "line 2: FrameStyle takes one character"
check_switch_error $'[cSettings]\nDATA=1\n[DATA]\nShowBack=1\n' "line 2: DATA is given here and as named switches"
printf '[cInfo]\ntitle=x\n[DATA]\nExtractMode=1\nToolbarBottom=1\n' > switches/settings.ini
run pack --reader "$bare" switches 2> /dev/null || fail "pack with named switches"
grep -qxF "DATA=0000000000000000010000000000000001" <(run settings switches.exe | tr -d '\r') ||
  fail "named switches composed: $(run settings switches.exe | head -1)"
run cat switches.exe XSE1.KEVU | grep -q '\[DATA\]' && fail "the [DATA] section was stored"
printf '[cSettings]\nDATA=1010\n' > switches/settings.ini
run pack --reader "$bare" switches 2> /dev/null || fail "pack with DATA= as before"

# ---- unpack ----
# 1x1 Windows bitmaps (24 bits a pixel), two colours.
bitmap() {  # bitmap BLUE GREEN RED
  printf 'BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0'
  printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0'
  printf "\\x$1\\x$2\\x$3\\0"
}
bitmap ff 00 00 > logo.bmp && bitmap 00 ff 00 > b10.bmp && printf '3' > seconds.txt
run pack --reader "$bare" --out sample.exe --settings "$src/samples/settings.ini" --contents "$src/samples/contents.txt" \
  --add LOGO.KEVU=logo.bmp --add XSEI.KEVU=seconds.txt --add B10.KEVU=b10.bmp "$src/samples/book" 2> /dev/null ||
  fail "pack of the sample book"
run unpack sample.exe sample 2> unpack.err || fail "unpack status: $(cat unpack.err)"
[ -s unpack.err ] && fail "unpack of the sample book noted something: $(cat unpack.err)"
cmp -s sample/book/INDEX.HTM "$src/samples/book/index.htm" || fail "unpack: book/INDEX.HTM"
cmp -s sample/book/IMAGES/MOON.PNG "$src/samples/book/images/moon.png" || fail "unpack: book/IMAGES/MOON.PNG"
cmp -s sample/controls/logo.bmp logo.bmp || fail "unpack: controls/logo.bmp"
cmp -s sample/controls/splash-seconds.txt seconds.txt || fail "unpack: controls/splash-seconds.txt"
cmp -s sample/controls/button10-contents.bmp b10.bmp || fail "unpack: controls/button10-contents.bmp"
grep -q '^FrameStyle=2' sample/settings.ini || fail "unpack: settings without named switches"
grep -q '^DATA=' sample/settings.ini && fail "unpack: settings still give DATA="
grep -q '^title=春江花月夜' sample/settings.ini || fail "unpack: settings are not UTF-8"
cmp -s <(tr -d '\r' < sample/contents.txt) "$src/samples/contents.txt" || fail "unpack: contents outline"
# The rules of extract: a folder with something in it is refused.
run unpack sample.exe taken > /dev/null 2>&1 && fail "unpack into a taken folder"
[ "$(ls taken)" = mine.txt ] || fail "unpack wrote into a taken folder"

# ---- the round trip: same names, same contents, same settings and tree ----
roundtrip() {  # roundtrip BOOK LABEL [EXPECTED NOTE]
  local book=$1 label=$2 note=${3:-}
  rm -rf "rt-$label" "rt-$label.exe"
  run unpack "$book" "rt-$label" 2> "rt-$label.err" || fail "$label: unpack status: $(cat "rt-$label.err")"
  if [ -n "$note" ]; then
    grep -qF "$note" "rt-$label.err" || fail "$label: unpack did not note '$note': $(cat "rt-$label.err")"
  fi
  run pack --reader "$bare" "rt-$label" 2> /dev/null || { fail "$label: pack of the unpacked book"; return; }
  run list "$book" | tr -d '\r' | sort -u > "rt-$label.names"
  run list "rt-$label.exe" | tr -d '\r' | sort > "rt-$label.again"
  cmp -s "rt-$label.names" "rt-$label.again" || fail "$label: entry names differ: $(diff "rt-$label.names" "rt-$label.again")"
  while IFS= read -r name; do
    # The settings are compared as the reader reads them; a contents stream
    # from another compiler comes back as the same tree, noted.
    [ "$name" = XSE1.KEVU ] && continue
    [ "$name" = XTOC.KEVU ] && grep -q "its stream not byte for byte" "rt-$label.err" && continue
    cmp -s <(run cat "$book" "$name") <(run cat "rt-$label.exe" "$name") || fail "$label: $name differs"
  done < "rt-$label.names"
  cmp -s <(run settings "$book") <(run settings "rt-$label.exe") || fail "$label: settings differ"
  cmp -s <(run toc "$book") <(run toc "rt-$label.exe") || fail "$label: contents differ"
}
roundtrip sample.exe sample
roundtrip novel.exe new

# Books from other compilers: records in another order, a name given twice
# (the reader reads the first), names that are prefixes of others, stored
# settings and contents first.
printf '<p>one</p>' > one.htm && printf '<p>two</p>' > two.htm && printf '<p>three</p>' > three.htm
printf '[cSettings]\r\nDATA=0000000000000000000000000000000000\r\nhome=index.htm\r\n[PFiles]\r\nUseTOC=1\r\n' > foreign.ini
mkdir -p tocsrc/book/pages && cp one.htm tocsrc/book/index.htm && cp two.htm tocsrc/book/pages/two.htm
printf 'One\tindex.htm\n  Two\tpages/two.htm\n' > tocsrc/contents.txt
run pack --reader "$bare" tocsrc 2> /dev/null || fail "pack tocsrc"
run cat tocsrc.exe XTOC.KEVU > foreign.toc
foreign reversed.exe XTOC.KEVU=foreign.toc XSE1.KEVU=foreign.ini PAGES/TWO.HTM=two.htm INDEX.HTM=one.htm ||
  fail "make reversed book"
roundtrip reversed.exe reversed
foreign twice.exe INDEX.HTM=one.htm PAGE.HTM=two.htm INDEX.HTM=three.htm XSE1.KEVU=foreign.ini || fail "make twice"
roundtrip twice.exe twice "INDEX.HTM is given twice"
cmp -s rt-twice/book/INDEX.HTM one.htm || fail "twice: the first INDEX.HTM is not the one unpacked"
foreign prefixes.exe INDEX=one.htm INDEX.HTM=two.htm INDEX.HTM.BAK=three.htm || fail "make prefixes"
roundtrip prefixes.exe prefixes
# Settings the named form cannot hold are kept as DATA=, with a note.
printf '[cSettings]\r\nDATA=11111111110000100000000000000000000\r\n' > odd.ini
foreign odd.exe INDEX.HTM=one.htm XSE1.KEVU=odd.ini || fail "make odd"
roundtrip odd.exe odd "DATA is kept as DATA=, not as named switches: it has 35 characters"

# What cannot come back: a longer name stored before its prefix hides the
# shorter entry from the reader itself; unpack, as extract, stops there.
# The settings are still unpacked.
foreign hidden.exe INDEX.HTM.BAK=three.htm INDEX.HTM=two.htm XSE1.KEVU=foreign.ini || fail "make hidden"
run unpack hidden.exe rt-hidden 2> hidden.err && fail "hidden: unpack of an entry the reader cannot read"
grep -q "INDEX.HTM: " hidden.err || fail "hidden: the message does not name the entry: $(cat hidden.err)"
grep -q "^home=index.htm" rt-hidden/settings.ini || fail "hidden: the settings were not unpacked"

finish "book project"
