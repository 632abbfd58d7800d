# shellcheck shell=bash
# A private X server and session bus, as a desktop session gives its
# programs, started and stopped with scripts/lib/processes.sh (which this
# file sources): for scripts/headless-session and the desktop drivers
# (tests/desktops/lib/driver.sh). The caller sets what processes.sh asks for
# (state, start_timeout), makes XDG_RUNTIME_DIR before start_session_bus, and
# may set output_count, output_width, output_height and output_scale for
# start_xvfb (1 output of 1280x1024 at scale 1 where unset).
#
# Functions
#   start_xvfb          a private Xvfb on a free display, depth 24, no TCP,
#                       as large as output_count outputs side by side at
#                       their physical size (for a compositor nested in it);
#                       exports DISPLAY and sets $xvfb_display (also kept in
#                       $state/xvfb.display)
#   start_session_bus   a private dbus-daemon with scripts/session-bus.conf at
#                       $XDG_RUNTIME_DIR/bus; exports DBUS_SESSION_BUS_ADDRESS
#   record_display N    an X display number that the session serves
#                       (start_xvfb records its own), for stop_all's clean-up
#   stop_all            stop_pids on every recorded pid, then removes the lock
#                       and socket of each recorded X display that no server
#                       serves any more; safe to call twice or after a half
#                       start
#   write_client_env NAME=VALUE...
#                       writes $state/env, one entry a line; empty words are
#                       skipped, a value with a space or a quote fails
#   load_env_file FILE  exports the entries of such a file
# A failure goes through process_failed (processes.sh).

# shellcheck source=scripts/lib/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

session_bus_config=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../session-bus.conf")
xvfb_display=

record_display() {
  echo "$1" >>"$state/displays"
}

# An X server that is killed leaves its lock file and socket behind. They are
# ours to remove once no server listens on that display number (every X
# server also listens on the abstract socket of the same name, which goes
# with it) and the pid in the lock runs no more: a server that has just taken
# the number writes its lock before it listens.
clean_x_display() {
  local number=$1 lock=/tmp/.X$1-lock holder
  grep -q " @/tmp/.X11-unix/X$number\$" /proc/net/unix && return 0
  if [[ -f $lock ]]; then
    holder=$(tr -dc '0-9' <"$lock" 2>/dev/null || true)
    [[ -n $holder && -d /proc/$holder ]] && return 0
    rm -f "$lock"
  fi
  if [[ -S /tmp/.X11-unix/X$number ]]; then rm -f "/tmp/.X11-unix/X$number"; fi
}

stop_all() {
  local pids=() number
  if [[ -f $state/pids ]]; then
    mapfile -t pids < <(awk '{ print $1 }' "$state/pids")
    ((${#pids[@]} == 0)) || stop_pids "${pids[@]}" || return
  fi
  if [[ -f $state/displays ]]; then
    sort -u "$state/displays" | while read -r number; do clean_x_display "$number"; done
  fi
}

start_xvfb() {
  local scale=${output_scale:-1}
  spawn_announcing xvfb Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 \
    "$((${output_count:-1} * ${output_width:-1280} * scale))x$((${output_height:-1024} * scale))x24"
  [[ $announced =~ ^[0-9]+$ ]] || process_failed "Xvfb did not start: $(tail -n 3 "$state/xvfb.log")" || return
  record_display "$announced"
  xvfb_display=":$announced"
  echo "$xvfb_display" >"$state/xvfb.display"
  export DISPLAY=$xvfb_display
}

# A private session bus that starts no services: without any bus, libdbus in
# the session's clients would autolaunch one on the X display, and such a
# daemon outlives the session.
start_session_bus() {
  spawn_announcing bus dbus-daemon --config-file="$session_bus_config" \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile --print-address=3
  [[ -n $announced ]] || process_failed "dbus-daemon did not start: $(tail -n 3 "$state/bus.log")" || return
  export DBUS_SESSION_BUS_ADDRESS=$announced
}

write_client_env() {
  local entry entries=()
  for entry; do
    [[ -n $entry ]] || continue
    [[ $entry =~ ^[A-Z_][A-Z0-9_]*=[^[:space:]\"\']*$ ]] || process_failed "not a client environment entry: $entry" || return
    entries+=("$entry")
  done
  printf '%s\n' "${entries[@]}" >"$state/env"
}

load_env_file() {
  set -a
  # shellcheck source=/dev/null
  . "$1"
  set +a
}
