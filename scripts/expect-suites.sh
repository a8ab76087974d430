#!/usr/bin/env bash
# Fails unless every named test ran (a suite that was not built is missing
# from ctest's report, and must not pass for a green run); under CI (CI set)
# a test that ctest did not run or skipped fails too.
# Usage: expect-suites.sh JUNIT_REPORT NAME...
set -uo pipefail
report=$1
shift
[ -f "$report" ] || { echo "expect-suites: no test report $report"; exit 1; }
missing=0
for name in "$@"; do
  grep -q "<testcase name=\"$name\" [^>]*status=\"run\"" "$report" || {
    echo "expect-suites: the test '$name' did not run and pass"
    missing=1
  }
done
if [ -n "${CI:-}" ] && grep -q '<testcase [^>]*status="\(notrun\|disabled\|skipped\)"' "$report"; then
  echo "expect-suites: tests were skipped or not run:"
  grep -o '<testcase name="[^"]*" [^>]*status="\(notrun\|disabled\|skipped\)"' "$report"
  missing=1
fi
[ $missing -eq 0 ] && echo "expect-suites: all $# expected suites ran"
exit $missing
