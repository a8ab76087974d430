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
native_suites="core_tests epub_tests ebook_tool_epub ebook_tool_epub_hostile import_tests ebook_tool_import ebook_tool_import_formats ebook_tool ebook_tool_terminal_text ebook_tool_bounds ebook_tool_project ebook_tool_progress
               server_tests serve_cli serve_console library_tests serve_library serve_proxy"
# Release build only: the browser tests, the memory runs (the sanitizers' own
# memory would count in their peaks) and brief runs of the benchmarks.
release_only_suites="web_reader web_isolation epub_text_diff web_library serve_memory serve_hostile bench_smoke_search bench_smoke_book_image bench_smoke_startup"
fuzz_suites=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done)
windows_suites="core_tests epub_tests ebook_tool_epub import_tests ebook_tool_import ebook_tool_import_formats ebook_tool ebook_tool_terminal_text ebook_tool_project ebook_tool_progress win_tests driver_tests bare_reader_check
                reader_e2e damaged_books_e2e server_tests serve_cli serve_console"

stage "the C++ style (.clang-format)"
scripts/check-format.sh

stage "native build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs"
run_tests linux "$native_suites $release_only_suites" env CTEST_PARALLEL_LEVEL="$jobs"
if $only_native; then stage "done"; exit 0; fi

stage "native build with AddressSanitizer and UndefinedBehaviorSanitizer; short fuzz runs"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
run_tests sanitize "$native_suites $fuzz_suites"

stage "Windows build (MinGW-w64) and tests under Wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
run_tests windows "$windows_suites" scripts/with-wine.sh

stage "release packages, built twice: the same bytes"
scripts/release.sh --twice
stage "done"
