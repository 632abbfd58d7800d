# shellcheck shell=bash
# Sourced by bash scripts: waits that end, for child processes.

# still_running PID: succeeds while the process runs (a zombie, ended but not
# yet waited for, does not count).
still_running() {
  local state
  state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null) || return 1
  [[ -n "$state" && "$state" != Z ]]
}

# has_ended PID: the opposite of still_running.
has_ended() {
  ! still_running "$1"
}

# wait_until SECONDS COMMAND [ARG...]: runs COMMAND every 0.1 s until it
# succeeds, or fails once SECONDS have passed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# stop_process PID SECONDS NAME: sends SIGTERM, waits up to SECONDS for the
# child to end and kills it (SIGKILL) if it has not, saying so on stderr.
# Sets stopped_status to its exit status as `wait` gives it.
# shellcheck disable=SC2034 # read by the scripts that source this
stopped_status=
stop_process() {
  local pid=$1 seconds=$2 name=$3
  kill "$pid" 2>/dev/null || true
  if ! wait_until "$seconds" has_ended "$pid"; then
    echo "$name did not end within $seconds s of SIGTERM: killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  # shellcheck disable=SC2034
  wait "$pid" 2>/dev/null && stopped_status=0 || stopped_status=$?
}
