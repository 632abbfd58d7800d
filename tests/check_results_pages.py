#!/usr/bin/env python3
"""Fails when a results page in docs/ no longer covers the cases that run today.

    check_results_pages.py PAGES_FOLDER PROGRAM...

PROGRAM is a GoogleTest program of this build (desktop_tests, console_tests);
its cases today are what `PROGRAM --gtest_list_tests` lists (for
desktop_tests, from the drivers' `paths`). Every *.md page in PAGES_FOLDER is
read. The rules:

1. A table of results names the run it came from in a line of its own above
   it, its "from" line:

       From `PROGRAM` at COMMIT: `Suite.Test`, `Suite.Test`, ...
       From `PROGRAM` as committed in COMMIT: ...

   listing the tests (GoogleTest's test suite and test, without instance
   prefix or parameter) whose cases the table shows. Tests that run today
   and did not then may be named after "Not run then:" on the same line:
   the table is then stale, and says so where a reader sees it.
2. For each test suite that a from line names, every test of that suite that
   PROGRAM lists today must be named in the line, as run or as not run then;
   and every test named must still be listed today. A PROGRAM that is not
   one of those given fails the line.
3. The tables that scripts/report desktops and scripts/report console make,
   known by the first columns of their header (below), each need a from line
   somewhere above them on their page; the last one above is theirs.

Only names are compared: a case's parameters (desktops, paths, releases)
differ between releases, and the rows show which ran.
"""

import pathlib
import re
import subprocess
import sys

REPORT_TABLE_HEADERS = (
    "| desktop | path | SDL video path |",
    "| desktop | path | layout |",
    "| desktop | path | output added |",
    "| case | machine |",
)
FROM_LINE = re.compile(r"^From `([\w.-]+)` (?:at|as committed in) ([0-9a-f]{7,40})\b(.*)$")
TEST_NAME = re.compile(r"`([A-Za-z0-9_]+\.[A-Za-z0-9_]+)`")


def tests_today(program):
    """The Suite.Test names that PROGRAM lists, without prefixes or parameters."""
    listing = subprocess.run([program, "--gtest_list_tests"], check=True, capture_output=True, text=True,
                             timeout=120).stdout
    names = set()
    suite = None
    for line in listing.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.strip().rstrip(".").split("/")[-1]
        else:
            names.add(suite + "." + line.split()[0].split("/")[0])
    return names


def check_page(page, programs, failures):
    lines = page.read_text(encoding="utf-8").splitlines()
    seen_from_line = False
    for number, line in enumerate(lines, start=1):
        where = f"{page}:{number}"
        match = FROM_LINE.match(line)
        if match:
            seen_from_line = True
            program, commit, rest = match.groups()
            ran_part, _, not_run_part = rest.partition("Not run then:")
            ran = set(TEST_NAME.findall(ran_part))
            not_run = set(TEST_NAME.findall(not_run_part))
            if program not in programs:
                failures.append(f"{where}: `{program}` is not a program this check lists")
                continue
            today = programs[program]
            named = ran | not_run
            if not ran:
                failures.append(f"{where}: the line names no test that ran")
            for suite in sorted({name.split(".")[0] for name in named}):
                missing = sorted(t for t in today if t.split(".")[0] == suite and t not in named)
                if missing:
                    failures.append(f"{where}: the table from {program} at {commit} lacks tests that run today: "
                                    + ", ".join(missing))
            gone = sorted(named - today)
            if gone:
                failures.append(f"{where}: names tests that {program} no longer has: " + ", ".join(gone))
            if not_run:
                print(f"{where}: stale, and says so: {program} at {commit} did not run " + ", ".join(sorted(not_run)))
        elif line.startswith(REPORT_TABLE_HEADERS) and not seen_from_line:
            failures.append(f"{where}: a table of results with no from line above it")


def main():
    if len(sys.argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    programs = {pathlib.Path(path).name: tests_today(path) for path in sys.argv[2:]}
    failures = []
    pages = sorted(folder.glob("*.md"))
    for page in pages:
        check_page(page, programs, failures)
    for failure in failures:
        print(failure)
    if not failures:
        print(f"{len(pages)} pages: every table of results covers the cases that run today, or says which it lacks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
