# shellcheck shell=bash
# A private X server and session bus, as a desktop session gives its
# programs: harness/headless-session (built from harness/) starts and stops
# both. Sourced by ./run, ./benchmark, ./run's check
# (tests/check_capture_during_setup.sh), scripts/count-frame-instructions and
# the desktop drivers (tests/desktops/lib/driver.sh); sources
# scripts/lib/processes.sh.
#
# Functions
#   start_session TOOL ENV_FILE LOG
#                       runs headless-session (the file TOOL) as a child of
#                       this shell, its output to LOG, until it has written
#                       ENV_FILE, then exports its entries (DISPLAY,
#                       XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS); sets
#                       $session_pid. It ends when this shell does
#   stop_session        stops that headless-session, if one was started;
#                       fails as stop_child does
#   wait_for_session PID ENV_FILE LOG
#                       waits up to 45 s for the headless-session of PID to
#                       write ENV_FILE; fails, quoting the end of LOG, if it
#                       ends first
#   load_env_file FILE  exports the entries of such a file
# A failure goes through process_failed (processes.sh).

# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

session_pid=

session_ready() {
  [[ -s $1 ]] || has_ended "$2"
}

wait_for_session() {
  wait_until 45 "the Xvfb and session bus of headless-session" session_ready "$2" "$1" || return
  [[ -s $2 ]] || process_failed "no Xvfb and session bus: $(tail -n 3 "$3")"
}

start_session() {
  "$1" "$2" >"$3" 2>&1 &
  session_pid=$!
  wait_for_session "$session_pid" "$2" "$3" && load_env_file "$2"
}

stop_session() {
  [[ -z "$session_pid" ]] || stop_child "$session_pid" 15 headless-session
}

load_env_file() {
  set -a
  # shellcheck source=/dev/null
  . "$1"
  set +a
}
