#!/usr/bin/env bash
# The full-text index in one run on generated libraries of two shapes: in
# process against the exact walk (index_bench), then over HTTP beside
# kiwix-serve on the same pages (index_compare.py), with the server's memory
# while 8 clients search. Needs zim-tools and kiwix-tools (Debian), for this
# benchmark only.
# Usage: bench/index_compare.sh BUILD_DIR WORK_DIR [BOOKSxKB ...]
#        (default: 1000x1024 10000x100, the two libraries the index is
#        measured on; smaller ones on a machine that cannot hold them)
set -euo pipefail
build=$1 work=$2
shift 2
shapes=("$@")
[ ${#shapes[@]} -gt 0 ] || shapes=(1000x1024 10000x100)
here=$(cd "$(dirname "$0")" && pwd)
for shape in "${shapes[@]}"; do
  books=${shape%x*} kb=${shape#*x}
  dir="$work/$shape"
  rm -rf "$dir" && mkdir -p "$dir"
  echo "== $books books of $kb KB"
  EBOOK_INDEX_BENCH_BOOKS=$books EBOOK_INDEX_BENCH_BOOK_KB=$kb EBOOK_INDEX_BENCH_DIR="$dir/index" \
    EBOOK_INDEX_BENCH_DUMP="$dir/dump" "$build/bench/index_bench" --benchmark_counters_tabular=true
  python3 "$here/index_compare.py" "$dir/dump" "$dir/kiwix" "$dir/index" 30 -- "$build/src/tool/ebook-tool"
done
