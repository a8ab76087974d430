#!/usr/bin/env bash
# Builds everything, packs the sample book with the reader, shows what it
# holds, then starts the book under Wine, answers its start message, takes a
# screenshot of the reader's window (out/sample-book.png) and closes it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Run under scripts/with-wine.sh: start the packed book, press OK on its start
# message, screenshot the main window, exit through the closing message.
if [ "${1:-}" = "--show" ]; then
  book=$2 shot=$3 title=$4
  # (xdotool's anchored patterns miss Chinese names here, and its geometry of
  # windows inside Wine's virtual desktop is off, so: substring search and xwininfo.)
  visible() { xdotool search --onlyvisible --name "$title" 2>/dev/null || true; }
  geometry() {  # sets X Y WIDTH HEIGHT of window $1
    local info; info=$(xwininfo -id "$1")
    X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info"); Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info"); HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
  }
  # The largest visible window of that name: the main window (the message boxes are small).
  main_window() {
    local best="" best_area=0 w
    for w in $(visible); do
      geometry "$w"
      if [ $((WIDTH * HEIGHT)) -gt "$best_area" ]; then best=$w best_area=$((WIDTH * HEIGHT)); fi
    done
    echo "$best"
  }
  wait_for() {  # wait_for SECONDS CONDITION...
    local end=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.2; done
  }
  wine "$book" &
  pid=$!
  has_window() { [ -n "$(visible)" ]; }
  wait_for 30 has_window || { echo "the reader showed no window" >&2; kill "$pid"; exit 1; }
  sleep 1
  xdotool key Return  # OK on the start message, which has the keyboard focus
  wait_for 15 has_window
  sleep 2             # let the window paint
  w=$(main_window)
  geometry "$w"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
  echo "screenshot of the reader's window: $shot (${WIDTH}x${HEIGHT})"
  xdotool windowactivate "$w" 2>/dev/null || true
  xdotool key alt+F4   # close the reader; its closing message comes next
  sleep 1.5
  xdotool key Return
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then echo "the reader did not close; ending it" >&2; kill "$pid"; fi
  wait "$pid" 2>/dev/null || true
  exit 0
fi

scripts/install-deps.sh all
jobs=$(nproc)

cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs" --target ebook-tool
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

tool=build/linux/src/tool/ebook-tool
mkdir -p out
"$tool" pack --out out/sample-book.exe \
  --settings samples/settings.ini --contents samples/contents.txt samples/book
echo "packed out/sample-book.exe ($(stat -c %s out/sample-book.exe) bytes); its entries:"
"$tool" list out/sample-book.exe
echo "its home page begins:"
"$tool" cat out/sample-book.exe index.htm | iconv -f gbk -t utf-8 | sed -n '4p'

# The web reader: ebook-tool serve with the sample book in chromium, a
# screenshot of the home page with the contents open.
tests/web/run.sh "$root" "$root/build/linux/web-demo" "$root/$tool" --shot "$root/out/sample-book-web.png"

if "$tool" --version | grep -q "carried"; then  # the book holds the real reader
  title=$("$tool" settings out/sample-book.exe 2>/dev/null | sed -n 's/^title=//p' | head -1)
  [ -n "$title" ] || title=$(sed -n 's/^title=//p' samples/settings.ini | head -1)
  scripts/with-wine.sh "$0" --show "$root/out/sample-book.exe" "$root/out/sample-book.png" "$title"
fi
