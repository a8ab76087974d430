#!/usr/bin/env bash
# The HTTP engine under `ebook-tool serve` beside Debian's nginx serving the
# same bytes as static files: requests per second and latency (wrk, one page,
# 64 keep-alive connections, one run each, the same book), then the memory of
# 10,000 idle keep-alive connections and the time a new request takes while
# they are held (bench/idle_connections.py).
# Usage: bench/serve_engine.sh [EBOOK_TOOL] [SECONDS]   (EBOOK_TOOL: build/linux's by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/linux/src/tool/ebook-tool} seconds=${2:-10}
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

"$tool" pack --reader "$root/tests/tool/bare-reader.bin" --out "$work/book.exe" --settings "$root/samples/settings.ini" \
  --contents "$root/samples/contents.txt" "$root/samples/book" >/dev/null
"$tool" extract "$work/book.exe" "$work/files" >/dev/null
page=CHAPTER1.HTM  # as extracted

"$tool" serve "$work/book.exe" --port 0 >"$work/serve.out" 2>&1 &
pids+=($!)
serve_pid=$!
for _ in $(seq 50); do grep -q serving "$work/serve.out" && break; sleep 0.1; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.out")

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $work/temp;
  sendfile on;
  keepalive_requests 100000;
  types { text/html htm; }
  server { listen 127.0.0.1:$nginx_port; root $work/files; }
}
CONF
nginx -c "$work/nginx.conf" &
pids+=($!)
sleep 0.5

run() {  # name url
  echo "$1:"
  wrk -t2 -c64 -d"${seconds}s" --latency "$2" | grep -E "Requests/sec|Latency  |99%|Non-2xx|Socket errors"
}
curl -sf "http://127.0.0.1:$port/ebook/$page" -o "$work/served" && curl -sf "http://127.0.0.1:$nginx_port/$page" -o "$work/static"
cmp -s "$work/served" "$work/static" || echo "(note: the two servers' bodies differ)"
run "ebook-tool serve, /ebook/$page" "http://127.0.0.1:$port/ebook/$page"
run "nginx, /$page" "http://127.0.0.1:$nginx_port/$page"
echo "ebook-tool serve, 10,000 idle keep-alive connections:"
python3 "$root/bench/idle_connections.py" 127.0.0.1 "$port" "/ebook/$page" 10000 "$serve_pid"
