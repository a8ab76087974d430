#!/usr/bin/env bash
# A library of 100 books under load: `ebook-tool serve FOLDER` with 100 copies
# of the sample book, wrk with 64 keep-alive connections asking for one page
# of each book in turn; prints requests per second, p99 and the errors
# (connect, read, write, non-2xx status, no answer within 10 s), which must
# all be 0.
# Usage: bench/serve_library.sh [EBOOK_TOOL] [SECONDS]   (EBOOK_TOOL: build/linux's by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/linux/src/tool/ebook-tool} seconds=${2:-10}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

mkdir "$work/books"
"$tool" pack --reader "$root/tests/tool/bare-reader.bin" --out "$work/book.exe" --settings "$root/samples/settings.ini" \
  --contents "$root/samples/contents.txt" "$root/samples/book" >/dev/null
for i in $(seq 100); do cp "$work/book.exe" "$work/books/b$i.exe"; done

"$tool" serve "$work/books" --port 0 >"$work/serve.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q serving "$work/serve.out" && break; sleep 0.1; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.out" | head -1)

# The books' addresses, once the library lists all of them.
python3 - "$port" >"$work/paths.lua" <<'PY'
import json, sys, time, urllib.request
port = sys.argv[1]
for _ in range(120):
    books = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/api/library"))["books"]
    if len(books) >= 100:
        break
    time.sleep(0.5)
print("paths = {" + ",".join('"/books/%s/ebook/CHAPTER1.HTM"' % b["id"] for b in books) + "}")
print("n = 0")
print("request = function() n = n + 1; return wrk.format('GET', paths[(n % #paths) + 1]) end")
print("done = function(summary, latency, requests) io.write(string.format("
      "'books %d, requests %d, errors: connect %d read %d write %d status %d timeout %d\\n', #paths, "
      "summary.requests, summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.status, "
      "summary.errors.timeout)) end")
PY
wrk -t2 -c64 -d"${seconds}s" --timeout 10s --latency -s "$work/paths.lua" "http://127.0.0.1:$port/" | grep -E "Requests/sec|99%|books"
