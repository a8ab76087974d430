#!/usr/bin/env bash
# The library page's first screen over a library of BOOKS small books (10,000
# by default; made once into FOLDER when it does not hold them yet): each book
# a page, its own title (Chinese characters, 2 to 6, some with a number), one
# of 300 authors and a short about text, packed by ebook-tool. Served by
# `ebook-tool serve FOLDER`; once every book is read, chromium measures the
# time from navigation to the first cards (tests/web/first_screen.mjs).
# Run after building the "linux" preset (target ebook-tool) and
# scripts/install-deps.sh (chromium, playwright-core).
# Usage: bench/library_first_screen.sh [BOOKS] [FOLDER] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
books=${1:-10000} runs=${3:-5}
tool=$root/build/linux/src/tool/ebook-tool
work=$(mktemp -d)
folder=${2:-$work/books}
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$folder"
if [ "$(find "$folder" -name '*.exe' | wc -l)" -ne "$books" ]; then
  python3 - "$books" "$work/src" <<'PY'
import os, random, sys
random.seed(28)
n, out = int(sys.argv[1]), sys.argv[2]
chars = '春江花月夜明天山海风云雨雪龙凤剑侠仙魔神鬼城梦星河长安洛阳西湖东篱南北秋冬红楼三国水浒金瓶书生少年将军'
authors = [''.join(random.choice(chars) for _ in range(3)) for _ in range(300)]
for i in range(n):
    d = os.path.join(out, str(i))
    os.makedirs(os.path.join(d, 'p'))
    title = ''.join(random.choice(chars) for _ in range(random.randint(2, 6))) + ('' if i % 3 else str(i))
    with open(os.path.join(d, 's.ini'), 'w') as f:
        f.write('[cSettings]\nDATA=1111111111000000000000000000201110\nhome=index.htm\n[cInfo]\ntitle=%s\nauthor=%s\nabout=%s\n'
                % (title, random.choice(authors), '一本书的简介。' * random.randint(1, 20)))
    with open(os.path.join(d, 'p', 'index.htm'), 'w') as f:
        f.write('<html><head><title>%s</title></head><body><h1>%s</h1><p>%s</p></body></html>' % (title, title, '正文' * 200))
PY
  seq 0 $((books - 1)) | xargs -P2 -I{} "$tool" pack --reader "$root/tests/tool/bare-reader.bin" \
    --out "$folder/b{}.exe" --settings "$work/src/{}/s.ini" "$work/src/{}/p" >/dev/null 2>&1
fi
echo "library: $books books, $(du -sh "$folder" | cut -f1)"

XDG_CACHE_HOME=$work/cache "$tool" serve "$folder" --port 0 >"$work/serve.out" 2>&1 &
pid=$!
until grep -q serving "$work/serve.out"; do sleep 0.1; done
url=$(sed -n 's|.*\(http://127.0.0.1:[0-9]*/\).*|\1|p' "$work/serve.out" | head -1)
until curl -sf "${url}api/library" | grep -q '"describing":false'; do sleep 1; done
echo "every book read; /api/library is $(curl -sf "${url}api/library" | wc -c) bytes" \
  "($(curl -sf -H 'Accept-Encoding: gzip' "${url}api/library" | wc -c) sent compressed)"
cd "$root/tests/web" && node first_screen.mjs "$url" "$runs"
