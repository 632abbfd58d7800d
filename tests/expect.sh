# shellcheck shell=bash
# The checks of the test scripts: each prints one line, "ok: WHAT" on stdout,
# or "FAIL: WHAT" with what it saw on stderr and sets failed=1.

# shellcheck disable=SC2034 # read by the scripts that source this
failed=0

# expect_equal WHAT SEEN WANTED
expect_equal() {
  local what=$1 seen=$2 wanted=$3
  if [[ "$seen" == "$wanted" ]]; then
    echo "ok:   $what"
  else
    printf 'FAIL: %s\n  seen:   %s\n  wanted: %s\n' "$what" "$seen" "$wanted" >&2
    failed=1
  fi
}

# expect_match WHAT SEEN PATTERN: SEEN has a line that the extended regular
# expression PATTERN matches.
expect_match() {
  local what=$1 seen=$2 pattern=$3
  if grep -qE "$pattern" <<<"$seen"; then
    echo "ok:   $what"
  else
    printf 'FAIL: %s\n  seen: %s\n' "$what" "$seen" >&2
    failed=1
  fi
}
