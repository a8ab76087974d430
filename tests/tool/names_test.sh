#!/usr/bin/env bash
# Names on the terminal, whatever their encoding: file and entry names that
# GBK holds (第二卷), that GBK lacks (📖), whose bytes read as text in both
# UTF-8 and GBK (é is C3 A9 in UTF-8, 锚 in GBK), and (natively) a file name
# with a byte that is no UTF-8 (0xB6), sent through the error paths of the
# commands. What the terminal gets is UTF-8, always: a name GBK holds comes
# back as typed, a name that reads both ways comes back as the UTF-8 it was
# typed as (never its GBK reading), and no name comes back as mojibake.
# Messages are UTF-8 by rule, the core's as the tool's own, so a name GBK
# lacks comes back as typed too. A book's own texts quoted in a message (a
# settings value) are GBK and come back as written.
# Usage: names_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$(dirname "$0")/harness.sh"

reader="$src/tests/tool/bare-reader.bin"
held='第二卷' lacked='📖' both='é' both_as_gbk='锚'
# The mojibake a UTF-8 name gives when read as GBK.
mojibake_of() { printf '%s' "$1" | iconv -f GBK -t UTF-8 -c 2> /dev/null; }

# A book to look into, and a project to pack.
mkdir -p project/book && printf '<html><title>t</title>x</html>' > project/book/index.htm
printf '[cSettings]\nhome=index.htm\n' > project/settings.ini
run pack --reader "$reader" --out book.exe project > /dev/null 2>&1 || fail "pack of the test book"

# check_output WHAT NAME: the output in out.txt is UTF-8 and shows NAME as
# typed.
check_output() {
  local what=$1 name=$2 seen
  seen=$(cat -v out.txt)
  iconv -f UTF-8 -t UTF-8 out.txt > /dev/null 2>&1 || fail "$what: the terminal got bytes that are not UTF-8: $seen"
  grep -qF -- "$name" out.txt || fail "$what: '$name' is not shown as typed: $(cat out.txt)"
  local wrong
  wrong=$(mojibake_of "$name")
  if [ -n "$wrong" ] && [ "$wrong" != "$name" ] && grep -qF -- "$wrong" out.txt; then
    fail "$what: '$name' shown read as GBK ('$wrong'): $(cat out.txt)"
  fi
}

for name in "$held" "$lacked" "$both"; do
  # Files that are not there, through each command that opens one.
  for cmd in list settings toc check; do
    run "$cmd" "$name.exe" > out.txt 2>&1 && fail "$cmd of a missing $name.exe succeeded"
    check_output "$cmd $name.exe (missing)" "$name.exe"
  done
  run cat "$name.exe" INDEX.HTM > out.txt 2>&1 && fail "cat of a missing book succeeded"
  check_output "cat $name.exe (missing)" "$name.exe"
  run search "$name.exe" x > out.txt 2>&1 && fail "search of a missing book succeeded"
  check_output "search $name.exe (missing)" "$name.exe"
  run unpack "$name.exe" "out-$name" > out.txt 2>&1 && fail "unpack of a missing book succeeded"
  check_output "unpack $name.exe (missing)" "$name.exe"
  run extract "$name.exe" "out-$name" > out.txt 2>&1 && fail "extract of a missing book succeeded"
  check_output "extract $name.exe (missing)" "$name.exe"
  run import "$name.txt" "out-$name" > out.txt 2>&1 && fail "import of a missing text succeeded"
  check_output "import $name.txt (missing)" "$name.txt"
  run pack --reader "$reader" --out x.exe "$name" > out.txt 2>&1 && fail "pack of a missing folder succeeded"
  check_output "pack $name (missing folder)" "$name"

  # An entry the book does not have, named on the command line.
  if [ "$name" != "$lacked" ]; then
    run cat book.exe "$name.htm" > out.txt 2>&1
    [ $? -eq 2 ] || fail "cat of a missing entry $name.htm: status other than 2"
    check_output "cat book.exe $name.htm (no such entry)" "$name.htm"
  else
    # GBK cannot hold the name, so no book can have the entry: a usage error naming the argument.
    run cat book.exe "$name.htm" > out.txt 2>&1 && fail "cat of an entry GBK cannot name succeeded"
    iconv -f UTF-8 -t UTF-8 out.txt > /dev/null 2>&1 || fail "cat $name.htm: bytes that are not UTF-8"
  fi

  # Outputs that exist already: the refusal names them.
  mkdir -p "taken-$name"
  printf x > "taken-$name/keep"
  run unpack book.exe "taken-$name" > out.txt 2>&1 && fail "unpack over a folder that holds files succeeded"
  check_output "unpack into taken-$name" "taken-$name"
  [ "$(cat "taken-$name/keep")" = x ] || fail "unpack into taken-$name touched what was there"
  printf x > "$name-taken.exe"
  run pack --reader "$reader" --out "$name-taken.exe" project > out.txt 2>&1 && fail "pack over $name-taken.exe succeeded"
  check_output "pack --out $name-taken.exe (exists)" "$name-taken.exe"
  [ "$(cat "$name-taken.exe")" = x ] || fail "pack replaced $name-taken.exe"

  # A page of a project named so: 第二卷 is B5 DA B6 FE BE ED in GBK, and
  # 0xB6 ends a record's name in a book, so pack refuses it by name, as it
  # refuses a name GBK lacks; the name that reads both ways packs and lists
  # back as typed (entry names are upper-cased in their ASCII letters only).
  rm -rf named && mkdir -p named/book && printf 'x' > named/book/index.htm && printf 'y' > "named/book/$name.htm"
  if [ "$name" != "$both" ]; then
    run pack --reader "$reader" --out named.exe named > out.txt 2>&1 && fail "pack of a page named $name.htm succeeded"
    check_output "pack of book/$name.htm" "$name.htm"
  else
    run pack --reader "$reader" --out named.exe --force named > out.txt 2>&1 || fail "pack of book/$name.htm: $(cat out.txt)"
    run list named.exe > out.txt 2>&1
    check_output "list of a book with $name.htm" "$name.HTM"
  fi
done

# A book's own texts quoted in a message: settings values (written in UTF-8,
# stored as GBK) through pack's refusals, a named switch's and a colour's the
# reader cannot read.
for value in "$held" "$both"; do
  rm -rf quoted && mkdir -p quoted/book && printf 'x' > quoted/book/index.htm
  printf '[cSettings]\nhome=index.htm\n\n[DATA]\nNoContextMenu=%s\n' "$value" > quoted/settings.ini
  run pack --reader "$reader" --out quoted.exe quoted > out.txt 2>&1 && fail "pack of NoContextMenu=$value succeeded"
  check_output "pack of a switch given as $value" "not '$value'"
  printf '[cSettings]\nhome=index.htm\n[cTool]\ntxColor=%s\n' "$value" > quoted/settings.ini
  run pack --reader "$reader" --out quoted.exe quoted > out.txt 2>&1 && fail "pack of txColor=$value succeeded"
  check_output "pack of txColor=$value" "'$value' 不是有效的整数值"
done

# The name that reads both ways never shows as its GBK reading.
run list "$both.exe" > out.txt 2>&1
grep -qF "$both_as_gbk" out.txt && fail "$both.exe shown as its GBK reading: $(cat out.txt)"

# Natively: a file name with a byte that is no UTF-8 (Linux file names are
# bytes). The terminal still gets UTF-8: the byte is shown escaped or replaced.
if [ "${#tool[@]}" -eq 1 ]; then
  raw=$(printf 'bad\xb6name')
  cp book.exe "$raw.exe"
  printf x > "$raw-taken.exe"
  run pack --reader "$reader" --out "$raw-taken.exe" project > out.txt 2>&1 && fail "pack over an existing 0xB6 name succeeded"
  iconv -f UTF-8 -t UTF-8 out.txt > /dev/null 2>&1 || fail "pack --out with 0xB6: bytes that are not UTF-8: $(cat -v out.txt)"
  grep -q 'bad.*name' out.txt || fail "pack --out with 0xB6: the name is not shown: $(cat -v out.txt)"
  for cmd in settings toc; do
    run "$cmd" "missing-$raw.exe" > out.txt 2>&1 && fail "$cmd of a missing 0xB6 name succeeded"
    iconv -f UTF-8 -t UTF-8 out.txt > /dev/null 2>&1 || fail "$cmd with 0xB6: bytes that are not UTF-8: $(cat -v out.txt)"
  done
  rm -rf named && mkdir -p named/book && printf 'x' > named/book/index.htm && printf 'y' > "named/book/$raw.htm"
  run pack --reader "$reader" --out named.exe --force named > out.txt 2>&1 && fail "pack of a page named with 0xB6 succeeded"
  iconv -f UTF-8 -t UTF-8 out.txt > /dev/null 2>&1 || fail "pack of a 0xB6 page name: bytes that are not UTF-8: $(cat -v out.txt)"
  grep -qF 'bad\xb6name' out.txt || fail "pack of a 0xB6 page name: the byte is not shown escaped: $(cat -v out.txt)"
fi

finish "names"
