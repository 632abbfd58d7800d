#!/usr/bin/env bash
# Reads an executable's ELF headers and checks its hardening: position
# independence, full RELRO (a read-only-after-relocation segment and
# immediate binding), the stack protector, and fortified libc calls.
#   check_hardening.sh EXECUTABLE
set -uo pipefail
binary=$1

file_header=$(readelf --file-header --wide "$binary")
dynamic=$(readelf --dynamic --wide "$binary")
segments=$(readelf --segments --wide "$binary")
imports=$(nm --dynamic --undefined-only "$binary")

failed=0
expect() {
  local what=$1 text=$2 pattern=$3
  if grep -qE "$pattern" <<<"$text"; then
    echo "ok:      $what"
  else
    echo "MISSING: $what" >&2
    failed=1
  fi
}

expect "position-independent executable" "$file_header" 'Type:[[:space:]]+DYN'
expect "PIE flag" "$dynamic" 'FLAGS_1.*PIE'
expect "RELRO segment" "$segments" 'GNU_RELRO'
expect "immediate binding" "$dynamic" '\(BIND_NOW\)|FLAGS_1.*NOW'
expect "stack protector" "$imports" '__stack_chk_fail'
# Fortified calls are imported as __NAME_chk, or __open_2 and the like.
expect "fortified libc calls" "$imports" '__[a-z0-9_]+_(chk|2)@'
exit "$failed"
