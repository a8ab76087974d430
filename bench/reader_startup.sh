#!/usr/bin/env bash
# The reader's start-up under Wine on a small and a large book: the time from
# its start to its first visible window, and the peak of its own resident
# memory (RssAnon, sampled every few milliseconds until two seconds after the
# window).
# Each book is the sample book with pictures of random bytes added until it
# reaches its size. Needs the native ebook-tool and the Windows reader built:
#   cmake --build --preset linux --target ebook-tool && cmake --build --preset windows
# Usage: bench/reader_startup.sh [RUNS] [SIZE_MB...]   (default: 3 runs, books of 5 and 500 MB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$root/build/linux/src/tool/ebook-tool
reader=$root/build/windows/src/win/ebook.exe

if [ "${1:-}" = "--measure" ]; then  # under scripts/with-wine.sh: BOOK TITLE
  book=$2 title=$3
  # Milliseconds, with no process started: each check costs one xdotool call.
  ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }
  start=$(ms)
  wine "$book" >/dev/null 2>&1 &
  wine_pid=$!
  peak=0 shown="" pid="" deadline=""
  name=$(basename "$book" | cut -c1-15)  # Wine names the book's process after its file
  while :; do
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || pid=$(pgrep -x "$name" | head -1 || true)
    if [ -n "$pid" ]; then
      while read -r key kb _; do
        [ "$key" = RssAnon: ] && [ "$kb" -gt "$peak" ] && peak=$kb
      done <"/proc/$pid/status" 2>/dev/null || true
    fi
    if [ -z "$shown" ] && [ -n "$(xdotool search --onlyvisible --name "$title" 2>/dev/null || true)" ]; then
      shown=$(($(ms) - start))
      deadline=$((start + shown + 2000))
    fi
    now=$(ms)
    if [ -n "$deadline" ] && [ "$now" -gt "$deadline" ]; then break; fi
    if [ $((now - start)) -gt 60000 ]; then break; fi
    sleep 0.005
  done
  # Closed without ceremony: its messages are not what is measured.
  wineserver -k 2>/dev/null || true
  wait "$wine_pid" 2>/dev/null || true
  if [ -z "$shown" ]; then echo "no window within 60 s" >&2; exit 1; fi
  echo "$((shown / 1000)).$(printf %03d $((shown % 1000))) s to the window, $((peak / 1024)).$((peak % 1024 * 10 / 1024)) MB own memory at most"
  exit 0
fi

runs=${1:-3}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(5 500)
[ -x "$tool" ] && [ -f "$reader" ] || { echo "build ebook-tool (linux) and the reader (windows) first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
title=$(sed -n 's/^title=//p' "$root/samples/settings.ini" | head -1)
for mb in "${sizes[@]}"; do
  src=$work/book$mb
  cp -r "$root/samples/book" "$src"
  mkdir -p "$src/filler"
  # Pictures of 48 KB until the sources reach the size (random bytes do not compress).
  count=$(((mb * 1024 - $(du -sk "$src" | cut -f1)) / 48))
  if [ "$count" -gt 0 ]; then
    head -c $((count * 48 * 1024)) /dev/urandom | split -b $((48 * 1024)) -a 5 -d --additional-suffix=.gif - "$src/filler/p"
  fi
  "$tool" pack --reader "$reader" --out "$work/book$mb.exe" \
    --settings "$root/samples/settings.ini" --contents "$root/samples/contents.txt" "$src" >/dev/null 2>&1
  rm -rf "$src"
  echo "book of $(($(stat -c %s "$work/book$mb.exe") / 1000000)) MB:"
  for _ in $(seq "$runs"); do
    "$root/scripts/with-wine.sh" "$0" --measure "$work/book$mb.exe" "$title"
  done
done
