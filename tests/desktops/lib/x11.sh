# shellcheck shell=bash
# Sourced by the drivers of X11 window managers (tests/desktops/openbox,
# tests/desktops/xfwm4). A driver defines
#   wm_packages   print the Debian packages it needs
#   wm_start      start its window manager on $DISPLAY (run_logged) and return
#                 once it is managing, or fail
# and ends with  x11_main "$@".  Everything else is the same for every X11
# window manager: an own Xvfb, an own session bus, and the window found,
# read and driven through the window manager's EWMH interface.
set -euo pipefail
export LC_ALL=C

readonly x11_packages="xvfb dbus x11-utils xdotool wmctrl imagemagick"
readonly title="SDL Test"
readonly ready_timeout=45
state=
wm_pid=

fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# Every process we start carries XDG_RUNTIME_DIR=$state/run. stop kills a
# recorded pid only while it still does, so a pid reused by an unrelated
# process after the desktop ended is never hit.
ours() {
  grep -qzx "XDG_RUNTIME_DIR=$state/run" "/proc/$1/environ" 2>/dev/null
}

alive() {
  local pid
  for pid; do ours "$pid" && return 0; done
  return 1
}

# Starts "$@" in the background with its output in $state/NAME.log (never on
# our stdout: a caller reading it would wait for the end of the desktop) and
# records its pid in $state/pids and in $last_pid.
last_pid=
run_logged() {
  local name=$1
  shift
  "$@" </dev/null >>"$state/$name.log" 2>&1 &
  last_pid=$!
  echo "$last_pid" >>"$state/pids"
}

# Like run_logged, and then reads into $announced the one line that the
# command writes to its descriptor 3: it comes once the command is listening,
# and nothing comes if it dies first (the fifo closes).
announced=
run_announcing() {
  local name=$1 fifo="$state/$1.fifo"
  shift
  mkfifo "$fifo"
  # The redirection belongs to the background job: opening a fifo blocks
  # until its reader comes, which is this shell right after.
  "$@" 3>"$fifo" </dev/null >>"$state/$name.log" 2>&1 &
  last_pid=$!
  echo "$last_pid" >>"$state/pids"
  announced=
  read -r -t "$ready_timeout" announced <"$fifo" || true
  rm -f "$fifo"
}

start_x_server() {
  run_announcing xvfb Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset
  [[ -n "$announced" ]] || fail "Xvfb did not start: $(tail -n 3 "$state/xvfb.log")"
  echo "$announced" >"$state/display"
  export DISPLAY=":$announced"
}

# A private session bus that starts no services (scripts/session-bus.conf).
# Without any bus, libdbus in the window manager and in SDL would autolaunch
# one through dbus-launch on the X display, and those daemons outlive the desktop.
start_session_bus() {
  local config
  config="$(dirname "${BASH_SOURCE[0]}")/../../../scripts/session-bus.conf"
  run_announcing bus dbus-daemon --config-file="$config" --address="unix:path=$state/run/bus" \
    --nofork --nopidfile --print-address=3
  [[ -n "$announced" ]] || fail "dbus-daemon did not start: $(tail -n 3 "$state/bus.log")"
  export DBUS_SESSION_BUS_ADDRESS=$announced
}

# The EWMH sign that a window manager runs: the root names a check window
# that names itself.
wm_check() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') || return 1
  [[ $(xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"# $check" ]]
}

# Polls "$@" every 50 ms until it succeeds, while $wm_pid lives, at most
# $ready_timeout seconds from the start of the command.
wait_while_wm_alive() {
  while ! "$@"; do
    alive "$wm_pid" || fail "the window manager ended: $(tail -n 5 "$state/wm.log")"
    ((SECONDS < ready_timeout)) || fail "not ready after $ready_timeout s: $*"
    sleep 0.05
  done
}

cmd_start() {
  [[ -d "$state" ]] || fail "no state folder $state"
  local started
  started=$(date +%s%N)
  mkdir -m 700 "$state/run"
  export XDG_RUNTIME_DIR="$state/run"
  : >>"$state/pids"
  start_x_server
  start_session_bus
  wm_start
  printf 'DISPLAY=%s\nXDG_RUNTIME_DIR=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' \
    "$DISPLAY" "$XDG_RUNTIME_DIR" "$DBUS_SESSION_BUS_ADDRESS" >"$state/env"
  printf 'ready in %.1f s\n' "$((($(date +%s%N) - started) / 1000000))e-3"
}

cmd_stop() {
  [[ -f "$state/pids" ]] || return 0
  local pids=() pid waited
  mapfile -t pids <"$state/pids"
  for pid in "${pids[@]}"; do ours "$pid" && kill -TERM "$pid" 2>/dev/null; done
  for waited in $(seq 60); do
    alive "${pids[@]}" || break
    ((waited == 30)) && for pid in "${pids[@]}"; do ours "$pid" && kill -KILL "$pid" 2>/dev/null; done
    sleep 0.1
  done
  alive "${pids[@]}" && fail "processes still running: ${pids[*]}"
  # A killed Xvfb leaves its socket file behind (a terminated one removes it).
  # It is ours to remove while no server listens on that display number
  # (every X server also listens on the abstract socket of the same name).
  if [[ -f "$state/display" ]]; then
    local number
    read -r number _ <"$state/display"
    if [[ -S /tmp/.X11-unix/X$number ]] && ! grep -q " @/tmp/.X11-unix/X$number\$" /proc/net/unix; then
      rm -f "/tmp/.X11-unix/X$number"
    fi
    rm -f "$state/display"
  fi
  rm -rf "$state/run"
}

load_env() {
  [[ -f "$state/env" ]] || fail "desktop not started in $state"
  set -a
  # shellcheck source=/dev/null
  . "$state/env"
  set +a
}

# Prints the managed client window titled exactly "SDL Test" (mapped or
# minimised), from the window manager's own client list.
find_window() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    if [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

viewable() {
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

mapped_window() {
  local id
  id=$(find_window) && viewable "$id" && echo "$id"
}

# Polls "$@" every 20 ms for at most 5 s.
wait_for() {
  for _ in $(seq 250); do
    "$@" && return 0
    sleep 0.02
  done
  return 1
}

focused() {
  [[ $(xdotool getwindowfocus 2>/dev/null) == $(($1)) ]]
}

# Client area in root coordinates: X Y WIDTH HEIGHT.
client_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

# A round trip through the window manager: it handles its requests in order,
# so once it has set and cleared this state on the window, it has handled
# every request sent before (a refused resize changes nothing to wait for).
# skip_pager changes neither the window nor its frame.
wm_round_trip() {
  wmctrl -i -r "$1" -b add,skip_pager
  wait_for has_state "$1" _NET_WM_STATE_SKIP_PAGER || fail "the window manager did not answer"
  wmctrl -i -r "$1" -b remove,skip_pager
  wait_for lacks_state "$1" _NET_WM_STATE_SKIP_PAGER || fail "the window manager did not answer"
}

has_state() {
  xprop -id "$1" _NET_WM_STATE | grep -q "$2"
}

lacks_state() {
  ! has_state "$@"
}

x11_main() {
  local command=${1:-}
  state=${2:-}
  [[ "$command" == paths || "$command" == packages || -n "$state" ]] || fail "usage: ${0##*/} COMMAND STATE_DIR [ARGS...]"
  [[ -z "$state" ]] || state=$(realpath "$state")
  local id
  case "$command" in
  paths) echo x11 ;;
  packages) echo "$x11_packages $(wm_packages)" ;;
  start) cmd_start ;;
  stop) cmd_stop ;;
  shell)
    load_env
    mapped_window >/dev/null || exit 1
    echo x11
    ;;
  geometry)
    load_env
    id=$(mapped_window) || fail "no mapped window titled \"$title\""
    client_geometry "$id"
    ;;
  capture)
    [[ $# -eq 3 ]] || fail "usage: ${0##*/} capture STATE_DIR FILE"
    load_env
    id=$(mapped_window) || exit 1
    local x y w h
    read -r x y w h < <(client_geometry "$id")
    # The root window, cut at the client area, is what is on the screen. Under
    # a compositing manager `import -window ID` would read the client's own
    # offscreen pixmap instead, even where another window covers it.
    import -silent -window root -crop "${w}x${h}+${x}+${y}" +repage -depth 8 "ppm:$3"
    ;;
  key)
    [[ $# -eq 3 ]] || fail "usage: ${0##*/} key STATE_DIR KEYSYM"
    load_env
    id=$(mapped_window) || fail "no mapped window titled \"$title\""
    # Activation goes through the window manager; SDL answers its
    # WM_TAKE_FOCUS by setting the input focus itself, so wait for that too.
    xdotool windowactivate --sync "$id"
    wait_for focused "$id" || fail "window $id did not get the input focus"
    # XTest events, as a keyboard makes them, to the focused window. xdotool
    # syncs with the server before it exits, so the press and the release
    # are in the program's queue when this returns.
    xdotool key "$3"
    ;;
  close)
    load_env
    id=$(find_window) || fail "no window titled \"$title\""
    # _NET_CLOSE_WINDOW: the window manager sends WM_DELETE_WINDOW, as its
    # close button does.
    wmctrl -i -c "$id"
    ;;
  minimise)
    load_env
    id=$(mapped_window) || fail "no mapped window titled \"$title\""
    # WM_CHANGE_STATE to IconicState; --sync waits until it is unmapped.
    xdotool windowminimize --sync "$id"
    ;;
  restore)
    load_env
    id=$(find_window) || fail "no window titled \"$title\""
    # _NET_ACTIVE_WINDOW brings a minimised window back and raises it.
    wmctrl -i -a "$id"
    wait_for viewable "$id" || fail "window $id was not mapped again"
    ;;
  resize)
    [[ $# -eq 4 ]] || fail "usage: ${0##*/} resize STATE_DIR WIDTH HEIGHT"
    load_env
    id=$(mapped_window) || fail "no mapped window titled \"$title\""
    # _NET_MOVERESIZE_WINDOW, as a pager or a window manager command asks.
    wmctrl -i -r "$id" -e "0,-1,-1,$3,$4"
    wm_round_trip "$id"
    ;;
  *) fail "unknown command \"$command\"" ;;
  esac
}
