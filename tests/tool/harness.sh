# Shared by the ebook-tool test scripts (sourced): a fresh work folder to run
# in, failures counted by `fail`, `run` for the tool command in ${tool[@]},
# and `finish` to report and set the status. Needs $work set.
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { "${tool[@]}" "$@"; }
# finish WHAT: "all WHAT checks passed", or the number of failures; the status.
finish() {
  if [ "$failures" -eq 0 ]; then echo "all $1 checks passed"; else echo "$failures failure(s)"; fi
  exit $((failures > 0))
}
# The sample book packed as sample.exe, the book most checks start from
# (needs $src, the source root); pack's own lines go to standard error.
pack_sample() {
  run pack --reader "$src/tests/tool/bare-reader.bin" --out sample.exe --settings "$src/samples/settings.ini" \
    --contents "$src/samples/contents.txt" "$src/samples/book"
}
