#!/usr/bin/env bash
# `ebook-tool serve FOLDER` over a library of BOOKS books of about 1 MB each
# (copies of the sample book with a page of made-up text added): the time from
# the address line to the library page's first answer and to the list of
# every book read; the server's memory after a search across every book and
# after a load run (64 keep-alive connections, 20,000 requests of pages
# spread over 100 books), beside the same load run on one book served alone.
# Run after building the "linux" preset (targets ebook-tool and serve_load).
# Usage: [SKIP_SEARCH=1] bench/library.sh [BOOKS] [REQUESTS] [CONNECTIONS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
books=${1:-1000} requests=${2:-20000} connections=${3:-64}
build=$root/build/linux
tool=$build/src/tool/ebook-tool load=$build/bench/serve_load
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
now() { date +%s.%N; }
ms() { python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$2"; }

mkdir -p "$work/pages" "$work/library"
cp -r "$root/samples/book/." "$work/pages/"
python3 -c "
import random
random.seed(7)
# Made-up words, so that the page stores at about 1 MB; a few real ones to find.
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9)))
         for _ in range(50000)] + ['moon', 'night']
with open('$work/pages/long.txt', 'w') as out:
    while out.tell() < 1700000:
        out.write(' '.join(random.choice(words) for _ in range(12)) + '\n')
"
"$tool" pack --reader "$root/tests/tool/bare-reader.bin" --out "$work/book.exe" --settings "$root/samples/settings.ini" \
  --contents "$root/samples/contents.txt" "$work/pages" >/dev/null
size=$(stat -c %s "$work/book.exe")
for i in $(seq -w 1 "$books"); do cp "$work/book.exe" "$work/library/book$i.exe"; done
sync
echo "library: $books books of $size bytes"

rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

started=$(now)
"$tool" serve "$work/library" --port 0 >"$work/serve.out" 2>&1 &
pids+=($!)
pid=$!
until grep -q serving "$work/serve.out"; do sleep 0.01; done
line=$(now)
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")
until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.01; done
page=$(now)
curl -sf -o "$work/list.json" "http://127.0.0.1:$port/api/library"
listed=$(now)
until curl -sf "http://127.0.0.1:$port/api/library" | grep -q '"describing":false'; do sleep 0.2; done
read_all=$(now)
echo "  $(cat "$work/serve.out")"
echo "  address line $(ms "$started" "$line") ms after the start; / answered $(ms "$line" "$page") ms after the line;"
echo "  first list $(ms "$line" "$listed") ms after the line; every book read $(ms "$line" "$read_all") ms after it"
echo "  memory after the scan: RSS $(rss $pid) KiB"

if [ -z "${SKIP_SEARCH:-}" ]; then  # SKIP_SEARCH=1: the load run only
searched=$(now)
curl -sf -o "$work/search.out" "http://127.0.0.1:$port/api/search?q=moon%20night"
done_at=$(now)
echo "  search across every book: $(ms "$searched" "$done_at") ms, $(grep -c '"href"' "$work/search.out") lines;" \
  "RSS $(rss $pid) KiB, peak $(hwm $pid) KiB"
again=$(now)
curl -sf -o /dev/null "http://127.0.0.1:$port/api/search?q=moon%20night"
echo "  the same search again: $(ms "$again" "$(now)") ms"
fi

mapfile -t ids < <(python3 -c "
import json
for b in json.load(open('$work/list.json'))['books'][:100]: print(b['id'])")
paths=()
for id in "${ids[@]}"; do paths+=("/books/$id/ebook/INDEX.HTM" "/books/$id/ebook/CHAPTER1.HTM"); done
echo "  load run over ${#ids[@]} books ($requests requests, $connections connections):"
"$load" 127.0.0.1 "$port" "$requests" "$connections" "${paths[@]}"
echo "  memory after the load run: RSS $(rss $pid) KiB, peak $(hwm $pid) KiB"

"$tool" serve "$work/book.exe" --port 0 >"$work/one.out" 2>&1 &
pids+=($!)
until grep -q serving "$work/one.out"; do sleep 0.01; done
oneport=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/one.out")
echo "one book served alone (the same load run):"
"$load" 127.0.0.1 "$oneport" 500 8 /ebook/INDEX.HTM >/dev/null
"$load" 127.0.0.1 "$oneport" "$requests" "$connections" /ebook/INDEX.HTM /ebook/CHAPTER1.HTM
