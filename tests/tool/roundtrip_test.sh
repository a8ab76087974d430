#!/usr/bin/env bash
# Round trips as people chain the commands, over sources the test makes: a
# GBK novel with volumes, a UTF-8 novel, an EPUB 2, an EPUB 3 with .xhtml
# pages, a picture, a style sheet and Chinese file names, a CHM, and a
# hand-made project with GBK pages in Chinese folders, a UTF-8 page and a
# Big5 page. Each row goes:
#   import (or pack of the project) -> pack -> check clean -> search finds a
#   word of a later page -> serve answers every file as stored, with its media
#   type, and its search -> the web reader in Chromium shows the first page,
#   follows a link to the next, loads the pictures and finds the word ->
#   unpack -> pack gives the same entries -> epub -> epubcheck clean -> import of that EPUB -> pack -> check clean -> the same
#   text, page by page after decoding, and the same contents as the first book.
# With OTHER_TOOL (the Linux tool, when TOOL is the Windows one under Wine),
# each row's import and its unpacked book must also be the same, name for
# name and byte for byte, as OTHER_TOOL makes them.
# One line per row reports how it went.
# Usage: roundtrip_test.sh SOURCE_ROOT WORK_DIR OTHER_TOOL|- [EMULATOR...] TOOL
set -uo pipefail
src=$1 work=$2 other=$3
shift 3
tool=("$@")
here=$src/tests/tool
. "$here/harness.sh"
bare=$here/bare-reader.bin
jar=/usr/share/java/epubcheck.jar
[ -f "$jar" ] || { fail "epubcheck is not installed (scripts/install-deps.sh installs it)"; finish "round trip"; }
command -v chmcmd > /dev/null || { fail "chmcmd is not installed (fp-utils)"; finish "round trip"; }
serves=false
run --help | grep -q "ebook-tool serve" && serves=true
# The web reader in Chromium, where the tool runs natively (node starts it),
# unless the build says otherwise (EBOOK_ROUNDTRIP_NO_BROWSER: the sanitizers').
browser=false
if $serves && [ ${#tool[@]} -eq 1 ] && [ -z "${EBOOK_ROUNDTRIP_NO_BROWSER:-}" ]; then
  [ -x /usr/bin/chromium ] && [ -d "$src/tests/web/node_modules/playwright-core" ] ||
    { fail "chromium or playwright-core is not installed (scripts/install-deps.sh installs them)"; finish "round trip"; }
  browser=true
fi

# step ROW WHAT COMMAND...: runs a step of the tool; on a status other than 0
# it fails the row with the step's output and returns 1.
step() {
  local row=$1 what=$2
  shift 2
  run "$@" > "$row.$what.out" 2>&1 && return 0
  fail "$row $what (status $?): $(head -c 600 "$row.$what.out")"
  return 1
}

# clean ROW WHAT BOOK: check finds nothing.
clean() {
  step "$1" "$2" check "$3" && grep -q "^clean: no problems found" "$1.$2.out" && return 0
  fail "$1 $2: $(head -c 600 "$1.$2.out")"
  return 1
}

# found ROW WHAT BOOK WORD: search lists at least one page.
found() {
  local hits
  hits=$(run search "$3" "$4" | tr -d '\r' | tail -1 | grep -o '^[0-9]*')
  [ "${hits:-0}" -ge 1 ] && return 0
  fail "$1 $2: search for $4 found nothing"
  return 1
}

# served ROW BOOK PROJECT WORD: serve BOOK answers every file of PROJECT (the
# book unpacked) and a search for WORD.
served() {
  "${tool[@]}" serve "$2" --port 0 > "$1.serve.out" 2> "$1.serve.err" &  # not through run: $! must be the tool
  local pid=$!
  while [ ! -s "$1.serve.out" ] && kill -0 "$pid" 2> /dev/null; do sleep 0.05; done
  local address
  address=$(grep -o 'http://[^ ]*/' "$1.serve.out" | head -1)
  if [ -z "$address" ]; then
    fail "$1 serve: $(cat "$1.serve.out" "$1.serve.err")"
  else
    python3 "$here/serve_probe.py" "$address" "$3" "$4" > "$1.probe" 2>&1 || fail "$1 serve: $(head -c 600 "$1.probe")"
  fi
  kill -INT "$pid" 2> /dev/null
  wait "$pid"
}

# shown ROW BOOK UNPACKED WORD [--picture]: the web reader shows the first
# page's text (its first words as the book's own text gives them), a link of
# it opens the next page, their pictures load, a search for WORD finds a page.
shown() {
  local first
  first=$(python3 "$here/project_text.py" "$3" text | python3 -c 'import sys; print(sys.stdin.readline().strip()[:12])')
  node "$src/tests/web/roundtrip_reader.mjs" "${tool[0]}" "$2" "$first" "$4" ${5:-} > "$1.browser" 2>&1 ||
    fail "$1 in the web reader: $(grep -A3 '^FAIL' "$1.browser" | head -c 800)"
}

# same_as_other ROW SOURCE: OTHER_TOOL imports SOURCE (or packs it) and
# unpacks its book into what this tool made of them.
same_as_other() {
  local name=$1 source=$2
  if [ ! -x "$other" ]; then
    fail "$name: no other tool at $other to compare with"
    return
  fi
  if [ ! -d "$source" ]; then
    "$other" import "$source" "$name-other-project" > /dev/null 2>&1 || fail "$name: the other tool's import"
    diff -r "$name-project" "$name-other-project" > "$name.other.diff" ||
      fail "$name: the imports differ: $(head -5 "$name.other.diff")"
    source=$name-project
  fi
  "$other" pack --reader "$bare" --out "$name-other.exe" "$source" > /dev/null 2>&1 &&
    "$other" unpack "$name-other.exe" "$name-other-unpacked" > /dev/null 2>&1 || fail "$name: the other tool's pack"
  run unpack "$name.exe" "$name-mine-unpacked" > /dev/null 2>&1 || fail "$name: unpack"
  diff -r "$name-mine-unpacked" "$name-other-unpacked" > "$name.other.diff" ||
    fail "$name: the books differ: $(head -5 "$name.other.diff")"
}

# row NAME SOURCE WORD: the whole chain for one source (an importable file, or
# a project folder packed as it is). Sets `result` to the row's line.
row() {
  local name=$1 source=$2 word=$3
  result="$name: failed"
  if [ -d "$source" ]; then
    step "$name" pack pack --reader "$bare" --out "$name.exe" "$source" || return
  else
    step "$name" import import "$source" "$name-project" || return
    step "$name" pack pack --reader "$bare" --out "$name.exe" "$name-project" || return
  fi
  clean "$name" check "$name.exe" || return
  [ "$other" != - ] && same_as_other "$name" "$source"
  found "$name" search "$name.exe" "$word"
  step "$name" unpack unpack "$name.exe" "$name-unpacked" || return
  $serves && served "$name" "$name.exe" "$name-unpacked" "$word"
  if $browser; then
    case $name in epub3-zh | project) shown "$name" "$name.exe" "$name-unpacked" "$word" --picture ;;
    *) shown "$name" "$name.exe" "$name-unpacked" "$word" ;; esac
  fi
  # A book unpacked and packed again holds the same entries, byte for byte.
  step "$name" repack pack --reader "$bare" --out "$name-again.exe" "$name-unpacked" || return
  step "$name" unpack-again unpack "$name-again.exe" "$name-again" || return
  diff -r "$name-unpacked" "$name-again" > "$name.repack.diff" || fail "$name: unpack and pack changed the book: $(head -5 "$name.repack.diff")"
  # Out as an EPUB and in again.
  step "$name" epub epub "$name.exe" --out "$name.epub" || return
  java -jar "$jar" "$name.epub" > "$name.epubcheck" 2>&1
  grep -q "Messages: 0 fatals / 0 errors / 0 warnings" "$name.epubcheck" ||
    fail "$name epubcheck: $(grep -E 'ERROR|WARNING|FATAL' "$name.epubcheck" | head -5)"
  step "$name" reimport import "$name.epub" "$name-epub-project" || return
  step "$name" repack-epub pack --reader "$bare" --out "$name-epub.exe" "$name-epub-project" || return
  clean "$name" check-epub "$name-epub.exe" || return
  found "$name" search-epub "$name-epub.exe" "$word"
  step "$name" unpack-epub unpack "$name-epub.exe" "$name-epub-unpacked" || return
  # The same text, character for character once decoded, and the same contents.
  local first second
  first=$(python3 "$here/project_text.py" "$name-unpacked" text 2>&1)
  second=$(python3 "$here/project_text.py" "$name-epub-unpacked" text 2>&1)
  [ -n "$first" ] && [ "$first" = "$second" ] ||
    fail "$name: the text differs after epub and import: $(diff <(printf '%s\n' "$first") <(printf '%s\n' "$second") | head -6)"
  [ "$(python3 "$here/project_text.py" "$name-unpacked" contents)" = \
    "$(python3 "$here/project_text.py" "$name-epub-unpacked" contents)" ] ||
    fail "$name: the contents differ after epub and import"
  local contents
  contents=$(python3 "$here/project_text.py" "$name-unpacked" contents | grep -c .)
  result="$name: $(grep -o '[0-9]* entries' "$name.pack.out" | head -1), $(grep -c . <<< "$first") pages read,"
  result+=" $contents contents lines, epubcheck $(grep -o '[0-9]* errors / [0-9]* warnings' "$name.epubcheck")"
  if $browser; then
    result+=", web reader ok"
    grep -q "the next chapter of the contents" "$name.browser" && result+=" (no link on page one: next page from the contents)"
  fi
}

# The sources: this folder's own, and two of the import corpus.
report=""
for line in "novel-gbk own novel.txt" "novel-utf8 own novel.txt" "epub3-zh own book.epub" "project own project" \
  "epub2 epub2-fragments book.epub lighthouse5" "chm chm-nosystem help.chm 安装"; do
  set -- $line
  name=$1 maker=$2 file=$3 word=${4:-}
  before=$failures
  if [ "$maker" = own ]; then
    python3 "$here/make_roundtrip_source.py" "$name" "$name-source" || { fail "$name: making the source"; continue; }
    word=$(cat "$name-source/word")
  else
    python3 "$src/tests/import/make_corpus.py" "$maker" "$name-source" || { fail "$name: making the source"; continue; }
  fi
  if [ "$file" = help.chm ]; then
    (cd "$name-source" && chmcmd help.hhp > chmcmd.log 2>&1) || { fail "$name: chmcmd"; continue; }
  fi
  row "$name" "$name-source/$file" "$word"
  [ "$failures" -eq "$before" ] && report+="$result"$'\n' || report+="$name: FAILED"$'\n'
done

# What the sources are about: names that survive the whole way.
for name in 第_章.XHTML 一.XHTML IMAGES/LAMP.PNG CSS/STYLE.CSS; do
  run list epub3-zh-epub.exe | tr -d '\r' | grep -q "/$name$" || fail "epub3-zh: $name lost on the way"
done
for name in 第三卷/一.HTM 图/灯.PNG BIG5.HTM; do
  run list project.exe | tr -d '\r' | grep -qx "$name" || fail "project: $name not in the book"
done
grep -q "converted 2 page(s) to GBK (1 Big5, 1 UTF-8" project.pack.out || fail "project: $(cat project.pack.out)"

printf '%s' "$report"
finish "round trip"
