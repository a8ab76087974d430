#!/usr/bin/env bash
# ebook-tool serve from the command line: the printed line, the warning for
# every address, a clean stop on Ctrl+C (SIGINT; Wine turns it into the
# console's Ctrl+C event), and usage errors.
# Usage: serve_cli_test.sh SOURCE_DIR WORK_DIR COMMAND...
#        (COMMAND: the tool, or the emulator and the tool)
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
rm -rf "$work" && mkdir -p "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
"${tool[@]}" pack --reader "$src/tests/tool/bare-reader.bin" --out "$work/book.exe" --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null || { echo "cannot pack"; exit 1; }

# serve BOOK ARGS... (serve_path PATH ARGS...): starts it, waits for its line; sets PID.
start() { serve_path "$work/book.exe" "$@"; }
serve_path() {
  rm -f "$work/out" "$work/err"  # the last server's line must not count for this one
  "${tool[@]}" serve "$@" >"$work/out" 2>"$work/err" &
  PID=$!
  # However long a busy machine takes: until the line comes or the server ends.
  while [ ! -s "$work/out" ]; do kill -0 "$PID" 2>/dev/null || return 1; sleep 0.05; done
}
stop() {  # Ctrl+C; the status must be 0 and the process gone
  kill -INT "$PID"
  wait "$PID"
  local status=$?
  [ "$status" -eq 0 ] || bad "status $status after Ctrl+C"
}

start --port 0 || bad "no line printed"
grep -qx 'serving 春江花月夜 at http://127\.0\.0\.1:[0-9]*/' "$work/out" || bad "the line: $(cat "$work/out")"
[ -s "$work/err" ] && bad "unexpected warning: $(cat "$work/err")"
port=$(sed -n 's|.*:\([0-9]*\)/$|\1|p' "$work/out")
# A second server cannot take the same port: it ends with status 2. One that
# could would print its line and serve on, so it is stopped once it has.
if [ -n "$port" ]; then
  "${tool[@]}" serve "$work/book.exe" --port "$port" >"$work/out2" 2>"$work/err2" &
  second=$!
  while [ ! -s "$work/out2" ] && kill -0 "$second" 2>/dev/null; do sleep 0.05; done
  [ -s "$work/out2" ] && kill -INT "$second"
  wait "$second"
  status=$?
  [ -s "$work/out2" ] && bad "a second server on port $port serves: $(cat "$work/out2")"
  [ $status -eq 2 ] || bad "a second server on port $port did not fail with status 2"
else
  bad "no port in the line"
fi
grep -q "cannot listen" "$work/err2" || bad "no message for a taken port: $(cat "$work/err2")"
stop

start --port 0 --bind 0.0.0.0 || bad "no line printed with --bind 0.0.0.0"
grep -q 'visible to the local network' "$work/err" || bad "no warning with --bind 0.0.0.0"
stop

for args in "--port" "--port 70000" "--port x1" "--port 0 extra"; do
  # shellcheck disable=SC2086
  "${tool[@]}" serve "$work/book.exe" $args >/dev/null 2>&1
  [ $? -eq 2 ] || bad "serve $args: not a usage error"
done
"${tool[@]}" serve "$work/missing.exe" --port 0 >/dev/null 2>&1
[ $? -eq 2 ] || bad "a missing book: not status 2"

# A folder with a Chinese name, a book in a folder below it: a library.
mkdir -p "$work/书库/子"
cp "$work/book.exe" "$work/书库/一.exe"
cp "$work/book.exe" "$work/书库/子/二.bin"
echo "not a book" >"$work/书库/说明.txt"
serve_path "$work/书库" --port 0 || bad "no line printed for a folder"
grep -qx 'serving 2 books at http://127\.0\.0\.1:[0-9]*/' "$work/out" || bad "the library's line: $(cat "$work/out")"
port=$(sed -n 's|.*:\([0-9]*\)/$|\1|p' "$work/out")
if [ -n "$port" ] && command -v curl >/dev/null; then
  listed=""
  while kill -0 "$PID" 2>/dev/null; do  # until every book is read, however long that takes
    listed=$(curl -s "http://127.0.0.1:$port/api/library")
    case $listed in *'"describing":false'*) break ;; esac
    sleep 0.2
  done
  [ "$(printf '%s' "$listed" | grep -o '"title":"春江花月夜"' | wc -l)" -eq 2 ] || bad "the library's books: $listed"
  id=$(printf '%s' "$listed" | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
  curl -s "http://127.0.0.1:$port/books/$id/api/book" | grep -q '"title":"春江花月夜"' || bad "a book of the library"
  curl -s "http://127.0.0.1:$port/opds" | grep -q 'urn:uuid:' || bad "the library's OPDS feed"
fi
stop
"${tool[@]}" serve "$work/书库" "$work/missing" --port 0 >/dev/null 2>&1
[ $? -eq 2 ] || bad "a missing path among several: not a usage error"

[ $fail -eq 0 ] && echo "serve command: all checks passed"
exit $fail
