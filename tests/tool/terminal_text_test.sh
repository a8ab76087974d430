#!/usr/bin/env bash
# Book texts reach the terminal escaped: a hostile book whose entry name, page
# title, settings and contents caption carry terminal control sequences. Every
# command that prints them shows "\x1b" and the like, never the raw bytes;
# --raw keeps the stored bytes.
# Usage: terminal_text_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$(dirname "$0")/harness.sh"

# The settings, the outline and the page: ESC, BEL, DEL and a TAB in the texts
# (UTF-8 here; pack stores them as GBK, where these bytes stay single bytes).
esc=$'\x1b' bel=$'\x07' del=$'\x7f'
mkdir -p book && printf 'plain page' > book/index.htm
printf '[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n[cInfo]\ntitle=T%s]0;owned%sX%s\n' \
  "$esc" "$bel" "$del" > settings.ini
printf 'C%s[2Jcaption\tindex.htm\n' "$esc" > contents.txt
run pack --reader "$src/tests/tool/bare-reader.bin" --out hostile.exe --settings settings.ini \
  --contents contents.txt book > /dev/null 2>&1 || fail "pack of the book"

# A page whose name carries ESC and whose title carries ESC and a TAB, added as
# a raw record (the packer would not store such a name).
python3 - <<'PY' || fail "appending the raw record"
import zlib
name = b"P\x1b[2JAGE.HTM"
page = b"<html><title>Ti\ttle\x1b[5m</title>needle</html>"
with open("hostile.exe", "ab") as f:
    f.write(b"#1!#" + name + b"\xb6" + zlib.compress(page) + b"!2!#" + name)
PY

# expect DESCRIPTION OUTPUT_FILE FIXED_TEXT: the text is there, and no control
# byte but the line feed (and the TABs between fields, where a command puts
# them) is anywhere in the output.
expect() {
  grep -qF -- "$3" "$2" || fail "$1: no '$3' in: $(cat -v "$2")"
  if tr -d '\n\r\t' < "$2" | LC_ALL=C grep -q '[[:cntrl:]]'; then fail "$1: raw control bytes: $(cat -v "$2")"; fi
}
run list hostile.exe > out.txt 2>&1
expect list out.txt 'P\x1b[2JAGE.HTM'
run search hostile.exe needle > out.txt 2>&1
expect search out.txt $'P\\x1b[2JAGE.HTM\tTi\\x09tle\\x1b[5m'
run settings hostile.exe > out.txt 2>&1
expect settings out.txt 'title=T\x1b]0;owned\x07X\x7f'
run toc hostile.exe > out.txt 2>&1
expect toc out.txt $'C\\x1b[2Jcaption\tindex.htm'
run check hostile.exe > out.txt 2>&1
expect check out.txt 'P\x1b[2JAGE.HTM'
rm -rf extracted
run extract hostile.exe extracted > out.txt 2>&1
expect extract out.txt 'P\x1b[2JAGE.HTM'

# --raw: the stored bytes, as the user asked.
run list --raw hostile.exe > out.txt 2>&1
LC_ALL=C grep -qa "P${esc}\[2JAGE.HTM" out.txt || fail "list --raw: $(cat -v out.txt)"

finish "terminal text"
