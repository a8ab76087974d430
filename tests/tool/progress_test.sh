#!/usr/bin/env bash
# The progress bar of pack, extract, unpack, check and search: on a terminal
# it is drawn on standard error and wiped before every line, so the screen
# shows exactly the lines of a run without a terminal; with standard error
# not a terminal nothing but the usual output appears, byte for byte; and
# work shorter than the delay draws nothing. EBOOK_TOOL_PROGRESS_DELAY_MS=0
# makes the bar appear on a small book at once.
# Usage: progress_test.sh SOURCE_ROOT WORK_DIR TOOL [EMULATOR...]
set -uo pipefail
src=$1 work=$2
shift 2
tool=("$@")
. "$(dirname "$0")/harness.sh"
pty=(python3 "$src/tests/tool/pty_run.py")
screen() { "${pty[@]}" --screen "$@"; }
unset EBOOK_TOOL_PROGRESS_DELAY_MS

# A few pages found by the search (with titles shorter than the bar, so a
# line printed over the bar would leave some of it on the screen), and a name
# extract and unpack refuse, so that they have notes to print.
mkdir -p book/sub
for n in 1 2 3; do printf '<title>P%s</title>needle %s' "$n" "$n" > "book/page$n.htm"; done
printf 'no match' > book/sub/other.txt
cp "$src/tests/tool/bare-reader.bin" bare.bin
"${tool[@]}" pack --reader bare.bin --out small.exe book > /dev/null 2>&1 ||
  fail "pack of the fixture book"
python3 - <<'PY' || fail "appending the refused name"
import zlib
with open("small.exe", "ab") as f:
    f.write(b"#1!#A/../B.HTM\xb6" + zlib.compress(b"x") + b"!2!#A/../B.HTM")
PY

# COMMAND|WHAT|ARGS: the commands with the bar's word. Each run is made in a
# folder of its own, so that the outputs it names are alike in every run.
cases=(
  "pack|compressing|pack --reader ../bare.bin --out out.exe ../book"
  "extract|extracting|extract ../small.exe out"
  "unpack|unpacking|unpack ../small.exe out"
  "check|checking|check ../small.exe"
  "search|searching|search ../small.exe needle"
)
n=0
# run DELAY STDOUT STDERR TRANSCRIPT ARGS: runs ARGS with EBOOK_TOOL_PROGRESS_DELAY_MS
# at DELAY ("default": unset). A stream is a file, or "tty" for the terminal
# whose bytes go to TRANSCRIPT; "-" as the transcript runs with no terminal,
# both streams into STDOUT when STDERR is "+". Sets $status.
run() {
  local delay=$1 out=$2 err=$3 transcript=$4 command_line=$5 redirect=()
  n=$((n + 1))
  mkdir "run$n" && pushd "run$n" > /dev/null || return 1
  if [ "$delay" = default ]; then unset EBOOK_TOOL_PROGRESS_DELAY_MS; else export EBOOK_TOOL_PROGRESS_DELAY_MS=$delay; fi
  # shellcheck disable=SC2086 # ARGS is split into its arguments
  if [ "$transcript" = - ] && [ "$err" = + ]; then
    "${tool[@]}" $command_line > "../$out" 2>&1 < /dev/null
  elif [ "$transcript" = - ]; then
    "${tool[@]}" $command_line > "../$out" 2> "../$err" < /dev/null
  else
    [ "$out" = tty ] || redirect+=(--stdout "../$out")
    [ "$err" = tty ] || redirect+=(--stderr "../$err")
    "${pty[@]}" "${redirect[@]}" "../$transcript" "${tool[@]}" $command_line
  fi
  status=$?
  unset EBOOK_TOOL_PROGRESS_DELAY_MS
  popd > /dev/null
}
has_bar() { "${pty[@]}" --text "$1" | grep -qF "% $2"; }

for entry in "${cases[@]}"; do
  IFS='|' read -r name what command_line <<< "$entry"
  # The usual output: no terminal, the delay as it is by default.
  run default plain.out plain.err - "$command_line"
  plain_status=$status
  run default plain.both + - "$command_line"

  # No delay and no terminal: nothing changes, byte for byte.
  run 0 nodelay.out nodelay.err - "$command_line"
  cmp -s plain.out nodelay.out && cmp -s plain.err nodelay.err ||
    fail "$name: without a terminal the delay setting changed the output: $(cat -v nodelay.err | head -c 300)"
  [ $status -eq $plain_status ] || fail "$name: status $status, $plain_status without the setting"

  # Both streams on the terminal: the bar is drawn, and what stays on the
  # screen is exactly the lines of the run without a terminal.
  run 0 tty tty both.tty "$command_line"
  [ $status -eq $plain_status ] || fail "$name: status $status on the terminal, $plain_status without"
  has_bar both.tty "$what" || fail "$name: no bar on the terminal: $(cat -v both.tty | head -c 300)"
  cmp -s <(screen both.tty) <(screen plain.both) ||
    fail "$name: the screen differs from the lines without a terminal: $(cat -v both.tty | head -c 500)"

  # Standard output to a file, standard error on the terminal: the file holds
  # the usual output byte for byte, the bar is on the terminal.
  run 0 piped.out tty err.tty "$command_line"
  cmp -s piped.out plain.out || fail "$name: standard output to a file differs: $(cat -v piped.out | head -c 300)"
  has_bar err.tty "$what" || fail "$name: no bar with standard error on the terminal"
  cmp -s <(screen err.tty) <(screen plain.err) || fail "$name: standard error on the terminal: $(cat -v err.tty)"

  # Standard error to a file, standard output on the terminal: no bar anywhere.
  run 0 tty piped.err out.tty "$command_line"
  cmp -s piped.err plain.err || fail "$name: standard error to a file differs: $(cat -v piped.err | head -c 300)"
  has_bar out.tty "$what" || has_bar piped.err "$what" && fail "$name: a bar with standard error not on a terminal"

  # The default delay: this work takes far less than a second, so no bar.
  run default tty tty quick.tty "$command_line"
  has_bar quick.tty "$what" && fail "$name: a bar for work shorter than the delay: $(cat -v quick.tty)"
done

finish "progress bar"
