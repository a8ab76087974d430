#!/usr/bin/env bash
# Builds everything and runs every test: natively, then the Windows build under Wine.
# Usage: scripts/test.sh            every stage (what .ci/run runs)
#        scripts/test.sh --native   the quick loop: the native build and its suites only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
only_native=false
case ${1:-} in
  --native) only_native=true ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--native]" >&2; exit 2 ;;
esac
if $only_native; then scripts/install-deps.sh native; else scripts/install-deps.sh all; fi
jobs=$(nproc)
started=$SECONDS
stage() {  # stage TITLE: the title, and the time since the start
  echo "== $1 ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s since the start)"
}

# ctest with a fresh report, then the check that every expected suite ran.
run_tests() {  # run_tests PRESET "SUITES" [COMMAND PREFIX...]
  local preset=$1 suites=$2 report=$root/build/$1/test-report.xml
  shift 2
  rm -f "$report"
  "$@" ctest --preset "$preset" --output-junit "$report"
  scripts/expect-suites.sh "$report" $suites
}
# Every suite that must have run in each build; a missing one fails the run.
# Suites of both native builds (release and sanitizers).
native_suites="core_tests epub_tests ebook_tool_epub ebook_tool_epub_hostile import_tests ebook_tool_import ebook_tool_import_formats ebook_tool_import_names ebook_tool ebook_tool_rules ebook_tool_terminal_text ebook_tool_names ebook_tool_bounds ebook_tool_project ebook_tool_progress ebook_tool_roundtrip
               server_tests serve_cli serve_console library_tests serve_library serve_shards serve_proxy index_tests index_cli"
# Release build only: the browser tests, the memory runs (the sanitizers' own
# memory would count in their peaks), brief runs of the benchmarks and the
# import corpus (its importers run under the sanitizers through the fuzz targets).
release_only_suites="web_reader web_isolation epub_text_diff ebook_tool_import_corpus web_library serve_memory serve_hostile serve_bounds bench_smoke_search bench_smoke_book_image bench_smoke_startup bench_smoke_index"
fuzz_suites=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
windows_suites="core_tests epub_tests ebook_tool_epub import_tests index_cli ebook_tool_import ebook_tool_import_formats ebook_tool_import_names ebook_tool ebook_tool_terminal_text ebook_tool_names ebook_tool_roundtrip ebook_tool_project ebook_tool_progress win_tests driver_tests bare_reader_check
                reader_e2e damaged_books_e2e imported_book_e2e server_tests serve_cli serve_console"

stage "the C++ style (.clang-format)"
scripts/check-format.sh

stage "native build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs"
if $only_native; then
  stage "native tests"
  run_tests linux "$native_suites $release_only_suites" env CTEST_PARALLEL_LEVEL="$jobs"
  stage "done"
  exit 0
fi

# The native suites wait much of their time (on servers, the browser, pipes
# and child processes), so the Windows tree compiles beside them; its compiler
# output goes to a log, shown if it fails. (The native build has already
# cross-built the reader, whose objects the Windows build then takes from the
# compiler cache.) The Wine suites run alone: several of the Win32 unit tests
# pump messages against bounds of a few seconds.
stage "native tests; the Windows build (MinGW-w64) beside them"
cmake --preset windows >/dev/null
windows_log=$root/build/windows-build.log
setsid cmake --build --preset windows -j"$jobs" >"$windows_log" 2>&1 &
windows_build=$!
trap 'kill -- -$windows_build 2>/dev/null || true' EXIT  # a failed native suite stops it too
run_tests linux "$native_suites $release_only_suites" env CTEST_PARALLEL_LEVEL="$jobs"
stage "native tests done; waiting for the Windows build"
if ! wait "$windows_build"; then
  tail -n 60 "$windows_log"
  echo "the Windows build failed: $windows_log" >&2
  exit 1
fi
trap - EXIT

stage "tests under Wine"
run_tests windows "$windows_suites" scripts/with-wine.sh

stage "native build with AddressSanitizer and UndefinedBehaviorSanitizer; short fuzz runs"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
run_tests sanitize "$native_suites $fuzz_suites"

stage "release packages, built twice: the same bytes"
scripts/release.sh --twice
stage "done"
