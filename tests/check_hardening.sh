#!/usr/bin/env bash
# Reads an executable's ELF headers and checks its hardening: position
# independence, full RELRO (a read-only-after-relocation segment and
# immediate binding), the stack protector, and fortified libc calls.
#   check_hardening.sh EXECUTABLE
# devscripts' hardening-check reads the same headers, but takes only
# __NAME_chk imports for fortified calls: this binary's one fortified call is
# __open_2, so it reports "only unprotected functions found" and fails it.
set -uo pipefail
binary=$1

file_header=$(readelf --file-header --wide "$binary")
dynamic=$(readelf --dynamic --wide "$binary")
segments=$(readelf --segments --wide "$binary")
imports=$(nm --dynamic --undefined-only "$binary")

# shellcheck source=tests/expect.sh
source "$(dirname "$0")/expect.sh"

expect_match "position-independent executable" "$file_header" 'Type:[[:space:]]+DYN'
expect_match "PIE flag" "$dynamic" 'FLAGS_1.*PIE'
expect_match "RELRO segment" "$segments" 'GNU_RELRO'
expect_match "immediate binding" "$dynamic" '\(BIND_NOW\)|FLAGS_1.*NOW'
expect_match "stack protector" "$imports" '__stack_chk_fail'
# Fortified calls are imported as __NAME_chk, or __open_2 and the like.
expect_match "fortified libc calls" "$imports" '__[a-z0-9_]+_(chk|2)@'
exit "$failed"
