#!/usr/bin/env bash
# The library behind Debian's nginx as a caching reverse proxy at /books
# (nginx run as the test's user with its own configuration, folders and
# ports in the build folder): the library page, a book's page and an OPDS
# feed through it; a page asked twice is a cache hit the second time; a
# foreign Host is still refused.
# Usage: serve_proxy_test.sh SOURCE_DIR WORK_DIR EBOOK_TOOL
set -uo pipefail
src=$1 work=$2 tool=$3
command -v nginx >/dev/null || { echo "nginx is missing (scripts/install-deps.sh installs nginx-light)"; exit 1; }
rm -rf "$work" && mkdir -p "$work/books" "$work/temp" "$work/cache"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
"$tool" pack --reader "$src/tests/tool/bare-reader.bin" --out "$work/books/one.exe" --settings "$src/samples/settings.ini" \
  --contents "$src/samples/contents.txt" "$src/samples/book" >/dev/null || { echo "cannot pack"; exit 1; }
cp "$work/books/one.exe" "$work/books/two.exe"

"$tool" serve "$work/books" --port 0 --url-root /books --allow-host books.example.org --index-dir "$work/index" >"$work/out" 2>"$work/err" &
server=$!
while [ ! -s "$work/out" ] && kill -0 "$server" 2>/dev/null; do sleep 0.05; done  # its line, or its end
upstream=$(sed -n 's|.*:\([0-9]*\)/books/$|\1|p' "$work/out")
[ -n "$upstream" ] || { echo "no address line: $(cat "$work/out" "$work/err")"; kill "$server"; exit 1; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
[ "$(id -u)" = 0 ] && user_line="user $(id -un) $(id -gn);"
sed -e "s|@WORK@|$work|g" -e "s|@UPSTREAM@|$upstream|g" -e "s|@PORT@|$port|g" -e "s|@USER@|$user_line|" \
  "$src/tests/server/nginx-books.conf.in" >"$work/nginx.conf"
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
proxy=$!
cleanup() { kill "$proxy" "$server" 2>/dev/null; wait "$proxy" "$server" 2>/dev/null; }
trap cleanup EXIT
while ! curl -s -o /dev/null "http://127.0.0.1:$port/" && kill -0 "$proxy" 2>/dev/null; do sleep 0.05; done

get() {  # get PATH [HOST]: prints the status and the cache status; the body goes to $work/body
  curl -s -o "$work/body" -D "$work/head" -H "Host: ${2:-books.example.org}" "http://127.0.0.1:$port$1"
  printf '%s %s\n' "$(sed -n '1s/^HTTP[^ ]* \([0-9]*\).*/\1/p' "$work/head")" \
    "$(tr -d '\r' <"$work/head" | sed -n 's/^X-Cache-Status: //Ip')"
}

answer=$(get /books/)
[ "${answer%% *}" = 200 ] && grep -q 'library.js' "$work/body" || bad "the library page through the proxy: $answer"
# The list names every book; the first one's reader and a page of it.
while kill -0 "$server" 2>/dev/null; do  # until every book is read, however long that takes
  get /books/api/library >/dev/null
  grep -q '"describing":false' "$work/body" && break
  sleep 0.1
done
id=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["books"][0]["id"])' "$work/body")
answer=$(get "/books/books/$id/")
[ "${answer%% *}" = 200 ] && grep -q 'reader.js' "$work/body" || bad "a book's reader through the proxy: $answer"
page="/books/books/$id/ebook/index.htm"
first=$(get "$page")
second=$(get "$page")
[ "${first%% *}" = 200 ] || bad "a book's page through the proxy: $first"
[ "$second" = "200 HIT" ] || bad "the page asked again is no cache hit: $second (first: $first)"
answer=$(get /books/opds)
[ "${answer%% *}" = 200 ] && grep -q 'href="/books/books/' "$work/body" || bad "the OPDS feed through the proxy: $answer"
answer=$(get "$page" evil.example)
[ "${answer%% *}" = 403 ] || bad "a foreign Host through the proxy: $answer"
answer=$(get /books/ 127.0.0.1)
[ "${answer%% *}" = 200 ] || bad "the machine's own address through the proxy: $answer"

[ $fail -eq 0 ] && echo "library behind nginx: all checks passed"
exit $fail
