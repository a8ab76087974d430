#!/usr/bin/env bash
# Makes a book as a person does from an EPUB 3 whose pages are UTF-8 .xhtml
# (the round trips' own, with Chinese file names): the Windows ebook-tool
# imports it and packs it onto the built reader, with the bookmark on and a
# title of this run's own; then imported_book_e2e drives the reader over it.
# Usage: imported_book_e2e.sh SOURCE_ROOT WORK_DIR READER_EXE E2E_EXE EMULATOR... TOOL_EXE
set -euo pipefail
src=$1 work=$2 reader=$3 e2e=$4
shift 4
tool=("$@")
emulator=("${tool[@]:0:${#tool[@]}-1}")
rm -rf "$work" && mkdir -p "$work" && cd "$work"
python3 "$src/tests/tool/make_roundtrip_source.py" epub3-zh source
"${tool[@]}" import source/book.epub project > import.out 2>&1 || { cat import.out; exit 1; }
title="雾港小书$$"
sed -i -e 's/^bookmark=.*/bookmark=1/' -e "s/^title=.*/title=$title/" project/settings.ini
home=$(sed -n 's/^home=//p' project/settings.ini | tr -d '\r')
[ -n "$home" ] || { echo "the imported project names no home page"; exit 1; }
"${tool[@]}" pack --reader "$reader" --out book.exe project > pack.out 2>&1 || { cat pack.out; exit 1; }
# The word is on the page the EPUB holds as 第二章.xhtml, in UTF-8.
EBOOK_IMPORTED_BOOK=$work/book.exe EBOOK_IMPORTED_TITLE=$title EBOOK_IMPORTED_HOME=$home \
  EBOOK_IMPORTED_WORD=琥珀湾 EBOOK_IMPORTED_PAGE="第二章 灯塔" "${emulator[@]}" "$e2e"
