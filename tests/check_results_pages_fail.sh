#!/usr/bin/env bash
# check_results_pages.py on the pages of tests/results_pages, which are stale
# on purpose: it must fail, naming the test that the old table lacks and the
# table that names no run, and take the table that says what it lacks as
# stale, saying so.
#   check_results_pages_fail.sh SOURCE_FOLDER DESKTOP_TESTS CONSOLE_TESTS
set -uo pipefail
source=$1
output=$("$source/tests/check_results_pages.py" "$source/tests/results_pages" "$2" "$3")
status=$?
echo "$output"
failed=0
[[ $status -eq 1 ]] || { echo "FAIL: the check exited with $status, not 1" >&2; failed=1; }
grep -q '/stale\.md:3: the table from desktop_tests at 0123abc lacks tests that run today: .*OnDesktop\.ShowsThePictureKeepsItsSizeIdlesMinimisedAndEndsOnEscape' <<<"$output" ||
  { echo "FAIL: the stale table's missing test is not named" >&2; failed=1; }
grep -q '/unnamed\.md:3: a table of results with no from line above it' <<<"$output" ||
  { echo "FAIL: the table without a from line is not named" >&2; failed=1; }
grep -q '/marked\.md:3: stale, and says so: desktop_tests at 0123abc did not run OnDesktop\.ShowsThePictureKeepsItsSizeIdlesMinimisedAndEndsOnEscape$' <<<"$output" ||
  { echo "FAIL: the table that says what it lacks is not taken as stale" >&2; failed=1; }
exit "$failed"
