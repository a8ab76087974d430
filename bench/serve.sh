#!/usr/bin/env bash
# The load run of `ebook-tool serve` beside a plain static file server
# (python3 -m http.server) serving the same book extracted: 64 keep-alive
# connections, 20,000 requests of pages and a picture over loopback; then the
# server's memory before and after. Run after building the "linux" preset.
# Usage: bench/serve.sh [REQUESTS] [CONNECTIONS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
requests=${1:-20000} connections=${2:-64}
build=$root/build/linux
tool=$build/src/tool/ebook-tool load=$build/bench/serve_load
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

"$tool" pack --reader "$root/tests/tool/bare-reader.bin" --out "$work/book.exe" --settings "$root/samples/settings.ini" \
  --contents "$root/samples/contents.txt" "$root/samples/book" >/dev/null
"$tool" extract "$work/book.exe" "$work/files" >/dev/null
pages=(INDEX.HTM CHAPTER1.HTM CHAPTER2.HTM NOTES.TXT IMAGES/MOON.PNG)  # as extracted

"$tool" serve "$work/book.exe" --port 0 >"$work/serve.out" 2>&1 &
pids+=($!)
serve_pid=$!
for _ in $(seq 50); do grep -q serving "$work/serve.out" && break; sleep 0.1; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")
rss() { awk '/VmRSS/ {print $2}' "/proc/$serve_pid/status"; }

python3 -m http.server --bind 127.0.0.1 --directory "$work/files" 0 >"$work/python.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q "port" "$work/python.out" && break; sleep 0.1; done
pyport=$(sed -n 's|.*port \([0-9]*\).*|\1|p' "$work/python.out" | head -1)

echo "ebook-tool serve ($requests requests, $connections connections):"
"$load" 127.0.0.1 "$port" 500 8 "${pages[@]/#//ebook/}" >/dev/null  # warm up
before=$(rss)
"$load" 127.0.0.1 "$port" "$requests" "$connections" "${pages[@]/#//ebook/}"
after=$(rss)
"$load" 127.0.0.1 "$port" "$requests" "$connections" "${pages[@]/#//ebook/}" >/dev/null
again=$(rss)
echo "  memory (RSS): $before KiB before, $after KiB after the run, $again KiB after a second run"
echo "python3 -m http.server on the extracted book:"
"$load" 127.0.0.1 "$pyport" "$requests" "$connections" "${pages[@]/#//}" || echo "  (the static server answered some requests with errors)"
