# shellcheck shell=bash
# The part of every desktop driver that is not about its desktop: the command
# line, the state folder, starting, recording and stopping processes, the
# private X server and session bus, the client environment file. A driver
# sources this file, defines its own start and commands, and ends with
#   driver_main "$@"
# (tests/desktops/README.md tells the protocol; lib/x11.sh builds on this for
# the X11 window managers.)
#
# What a driver defines
#   driver_paths        prints its paths, one a line: PATH [NAME=VALUE]...
#   driver_packages     prints the Debian packages it needs, on one line
#   driver_layouts      optional: prints the layouts besides "one" that its
#                       start can make (two-outputs, scale-2, seatless), one
#                       a line;
#                       start answers status 3 for any other
#   cmd_start           starts the desktop, in $layout, and returns once it
#                       is ready
#   cmd_stop            optional: what must end before the rest (say, the
#                       compositor alone while its X server still runs);
#                       stop_kept follows it
#   cmd_VERB [ARGS...]  the commands it can do: video-path (as
#                       cmd_video_path), capture FILE, capture-frame FILE,
#                       geometry, key KEYSYM, new-keyboard KEYSYM, close,
#                       minimise, restore,
#                       resize W H, outputs, placement VIDEO_PATH; and output ACTION ARGS... as
#                       cmd_output_add, cmd_output_remove NAME,
#                       cmd_output_mode NAME RATE, cmd_output_scale NAME
#                       FACTOR. A verb or output action it does not define
#                       answers status 3 (cannot). signal-server is this
#                       file's own, on the servers that cmd_start recorded
#                       with record_server.
#
# What driver_main does
#   paths, packages     run without a state folder
#   start [LAYOUT]      checks that the driver offers LAYOUT (default one),
#                       runs itself again under process-keeper
#                       (harness/process_keeper.cpp), so that all it starts
#                       stays the keeper's descendant; keeps LAYOUT in
#                       $state/layout, makes $state/run (mode 0700), exports
#                       it as XDG_RUNTIME_DIR, runs cmd_start within the
#                       start timeout and prints "ready in N.N s"
#   stop                cmd_stop if defined, then stop_kept
#   any other verb      checks its arguments (a usage error is status 1),
#                       loads $state/env into the environment (so DISPLAY,
#                       WAYLAND_DISPLAY... are the desktop's), runs cmd_VERB
#
# Constants
#   title               "SDL Test", the title of the window under test
#   output_width, output_height   1280 1024, each output's size in the
#                       desktop's (logical) coordinates
#
# Layouts: start's optional argument, kept in $layout for every command
#   one                 one output at 0,0, scale 1 (the default)
#   two-outputs         two outputs at scale 1, the second right of the
#                       first (at output_width,0)
#   scale-2             one output at scale 2: its physical pixels are
#                       output_scale * output_width x output_height
#   seatless            one output, as one, on a seat with no input devices
#                       at all (weston's headless backend)
#   output_count, output_scale    what $layout makes: 1 or 2 outputs, scale
#                       1 or 2
#   start_timeout       45 (seconds) for the whole start
#   driver_name         the driver's file name; driver_dir its folder
#   project_dir         the source tree's top folder
#   state               the state folder, absolute (after driver_main)
#
# Functions
#   fail MESSAGE...     "NAME: MESSAGE" on stderr, exit status 1
#   cannot MESSAGE...   the same with status 3: this desktop cannot do that
#   no_window [WHICH]   fails with "no [WHICH ]window titled "SDL Test"": the
#                       window is missing (or not shown: no_window shown)
#   From scripts/lib/processes.sh, whose header tells each (a failure there
#   ends the command as fail does): spawn NAME CMD..., spawn_announcing NAME
#   CMD... (Xephyr or Xvnc -displayfd 3), record_pid PID
#   (a process that the desktop started by itself, such as Xwayland, so that
#   alive never takes another process for it), alive PID, pid_of NAME, watch
#   NAME, wait_until SECONDS WHAT CMD... (during start, never past the start
#   timeout), end_process PID SECONDS, pid_start_time PID, now_us
#   spawn_xvfb NAME WxH a private Xvfb of that size (headless-session
#                       --xvfb-only, spawned as NAME); sets $spawned_display
#                       (:N) and $spawned_xvfb, the server's pid; exports
#                       nothing
#   start_xvfb          spawn_xvfb xvfb, as large as $layout's outputs side
#                       by side at their physical size, for a compositor
#                       nested in it; exports DISPLAY, sets $xvfb_display
#                       (also kept in $state/xvfb.display) and $xvfb_pid
#   start_session_bus   a private session bus (headless-session --bus-only)
#                       at $XDG_RUNTIME_DIR/bus; exports
#                       DBUS_SESSION_BUS_ADDRESS
#   record_display N    an X display number that the desktop serves, whose
#                       lock and socket stop removes once no server serves it
#   stop_kept           what stop does after cmd_stop: process-keeper's stop,
#                       which ends every process that start left running and
#                       then cleans up after the recorded displays; fails
#                       naming the processes that outlive SIGKILL
#   write_client_env NAME=VALUE...
#                       writes $state/env, one entry a line; empty words are
#                       skipped, a value with a space or a quote fails
#   release_packages NAME
#                       whether this release packages NAME (true where
#                       there is no apt-cache to ask)
#   record_server VIDEO_PATH PID
#                       the server that clients on VIDEO_PATH connect to:
#                       x11, the X server of the x11 or xwayland path (an
#                       Xvfb, an Xwayland); wayland, the compositor
#   record_compositor NAME XWAYLAND DISPLAY
#                       the compositor spawned as NAME is the wayland server;
#                       its Xwayland, pid XWAYLAND serving DISPLAY (:N), is
#                       recorded (record_pid, record_display) and is the x11
#                       server
#   on_xvfb CMD...      runs CMD as an X client of that Xvfb, whatever DISPLAY
#                       the client environment gives: for a compositor that
#                       runs nested in it, whose output is what the Xvfb shows
#   grab_xvfb X Y W H FILE
#                       writes that rectangle of the Xvfb's screen to FILE as
#                       binary PPM
#   viewable ID, client_geometry ID
#                       on the X display of the client environment: whether
#                       X window ID is mapped and shown, and its area in root
#                       coordinates as X Y WIDTH HEIGHT
#   find_child PID NAME prints the pid of a child of PID whose command is NAME
#                       (the Xwayland that a compositor starts); fails if none
#   write_compositor_env WAYLAND_SOCKET DISPLAY [XAUTHORITY]
#                       write_client_env for a Wayland compositor with its
#                       Xwayland: those, XDG_RUNTIME_DIR, the session bus and
#                       LIBGL_ALWAYS_SOFTWARE=1
#   load_client_env     exports the entries of $state/env
#   desktop_user, make_desktop_user, as_desktop_user CMD..., find_user_xwayland
#   DISPLAY             for a compositor that refuses to run as root
#                       (sway): its system user, made at start and
#                       given $XDG_RUNTIME_DIR; CMD run as that user; the pid
#                       of the Xwayland of that user that serves DISPLAY
#   ipc_window, scratchpad_hide, scratchpad_show, ipc_criteria
#                       for i3 and sway, on their common IPC (the driver
#                       defines ipc ARGS...): the window's container in the
#                       tree as JSON, and the scratchpad as minimised state
#
# The commands after the state folder and their numbers of arguments are the
# array driver_verbs (driver_verbs[NAME]=N adds one).
set -euo pipefail
export LC_ALL=C

# For the drivers, which this file does not see.
# shellcheck disable=SC2034
readonly title="SDL Test" output_width=1280 output_height=1024 start_timeout=45
driver_name=${0##*/}
driver_dir=$(dirname "$(realpath "$0")")
project_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../../..")
# shellcheck disable=SC2034 # for the drivers, as above
readonly driver_name driver_dir project_dir
# Processes, and the private X server and session bus of headless-session
# (SDL_TEST_HEADLESS_SESSION, by default the build's), shared with ./run;
# start_deadline is set during start.
# shellcheck source=scripts/lib/session.sh
source "$project_dir/scripts/lib/session.sh"
headless_session=${SDL_TEST_HEADLESS_SESSION:-$project_dir/build/harness/headless-session}
# Every process that start leaves running is process-keeper's
# (SDL_TEST_PROCESS_KEEPER, by default the build's), which stop ends.
process_keeper=${SDL_TEST_PROCESS_KEEPER:-$project_dir/build/harness/process-keeper}
readonly headless_session process_keeper
state=
xvfb_display=
xvfb_pid=
spawned_display=
spawned_xvfb=
# shellcheck disable=SC2034 # for the drivers, as above
layout=one output_count=1 output_scale=1

fail() {
  echo "$driver_name: $*" >&2
  exit 1
}

cannot() {
  echo "$driver_name: $*" >&2
  exit 3
}

no_window() {
  fail "no ${1:+$1 }window titled \"$title\""
}

# A failure of the process and session functions ends the command, as fail.
on_process_failure() {
  fail "$@"
}

# headless-session stays after this command, until stop ends it.
spawn_xvfb() {
  [[ -x $headless_session ]] || fail "no $headless_session: build the target headless-session"
  spawn "$1" "$headless_session" --detached --xvfb-only --screen "$2" "$state/$1.env"
  wait_for_session "$spawned" "$state/$1.env" "$state/$1.log"
  spawned_display=$(sed -n 's/^DISPLAY=//p' "$state/$1.env")
  spawned_xvfb=$(find_child "$spawned" Xvfb) || fail "headless-session runs no Xvfb"
}

start_xvfb() {
  spawn_xvfb xvfb "$((output_count * output_width * output_scale))x$((output_height * output_scale))"
  # shellcheck disable=SC2034 # for the drivers, as above
  xvfb_display=$spawned_display xvfb_pid=$spawned_xvfb
  echo "$xvfb_display" >"$state/xvfb.display"
  export DISPLAY=$xvfb_display
}

start_session_bus() {
  [[ -x $headless_session ]] || fail "no $headless_session: build the target headless-session"
  spawn bus "$headless_session" --detached --bus-only --runtime-dir "$XDG_RUNTIME_DIR" "$state/bus.env"
  wait_for_session "$spawned" "$state/bus.env" "$state/bus.log"
  load_env_file "$state/bus.env"
}

record_display() {
  echo "$1" >>"$state/displays"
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

# Whether this release packages NAME (or there is no apt to ask). apt-cache
# show succeeds with no record for a name that other packages only refer to.
release_packages() {
  ! command -v apt-cache >/dev/null || grep -qx "Package: $1" <<<"$(apt-cache show "$1" 2>/dev/null)"
}

record_server() {
  echo "$2" >"$state/server-$1"
}

# signal-server VIDEO_PATH SIGNAL: KILL, as a crash of the server would;
# STOP, a server that no longer answers, until CONT.
cmd_signal_server() {
  local pid
  [[ $1 == x11 || $1 == wayland ]] || fail "signal-server: no video path $1 (x11 or wayland)"
  [[ $2 =~ ^(KILL|TERM|STOP|CONT)$ ]] || fail "signal-server: $2 is not KILL, TERM, STOP or CONT"
  [[ -s $state/server-$1 ]] || cannot "signal-server: this desktop has no $1 server"
  pid=$(<"$state/server-$1")
  alive "$pid" || fail "signal-server: the $1 server (pid $pid) runs no more"
  kill "-$2" "$pid"
}

record_compositor() {
  record_pid "$2"
  record_display "${3#:}"
  record_server x11 "$2"
  record_server wayland "$(pid_of "$1")"
}

on_xvfb() {
  [[ -s $state/xvfb.display ]] || fail "no Xvfb started"
  DISPLAY=$(<"$state/xvfb.display") XAUTHORITY=/dev/null "$@"
}

grab_xvfb() {
  on_xvfb import -silent -window root -crop "${3}x${4}+${1}+${2}" +repage -depth 8 "ppm:$5"
}

# Whether X window ID is mapped, and all its ancestors too.
viewable() {
  xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# X window ID's area in root coordinates: X Y WIDTH HEIGHT.
client_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

find_child() {
  local child
  # shellcheck disable=SC2013 # the files hold pids separated by spaces
  for child in $(cat "/proc/$1/task/"*/children 2>/dev/null); do
    if [[ $(cat "/proc/$child/comm" 2>/dev/null) == "$2" ]]; then
      echo "$child"
      return 0
    fi
  done
  return 1
}

# The client environment of a Wayland compositor that runs Xwayland too.
# LIBGL_ALWAYS_SOFTWARE: such a compositor offers its clients no GPU device
# (there is none), and Mesa's EGL then looks for one, tries Zink and prints
# warnings before it settles on llvmpipe; its software renderer from the
# start is quiet.
write_compositor_env() {
  write_client_env LIBGL_ALWAYS_SOFTWARE=1 "WAYLAND_DISPLAY=$1" "DISPLAY=$2" "${3:+XAUTHORITY=$3}" \
    "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
}

load_client_env() {
  [[ -f $state/env ]] || fail "the desktop is not started in $state"
  load_env_file "$state/env"
}

# A compositor that refuses to run as root runs as this system user; the
# test's clients stay root, which may open that user's sockets.
readonly desktop_user=sdl-test-desktop

make_desktop_user() {
  if ! id -u "$desktop_user" >/dev/null 2>&1; then
    # Another start may create it at the same moment; only its absence is an error.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$desktop_user" 2>/dev/null ||
      id -u "$desktop_user" >/dev/null 2>&1 || fail "cannot create the user $desktop_user"
  fi
  chmod 755 "$state"
  chown "$desktop_user:" "$XDG_RUNTIME_DIR"
  as_desktop_user test -w "$XDG_RUNTIME_DIR" || fail "$desktop_user cannot reach $state (a parent folder is closed to it)"
}

as_desktop_user() {
  setpriv --reuid="$desktop_user" --regid="$desktop_user" --init-groups "$@"
}

# wlroots forks its Xwayland twice over, so it is no child of the
# compositor: found by its user and display.
find_user_xwayland() {
  local pid
  for pid in $(pgrep -u "$desktop_user" -x Xwayland); do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "^Xwayland $1 "; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# i3 and sway, which speak the same IPC, have no minimised state; their
# nearest is the scratchpad, a hidden workspace. A driver on that IPC
# defines ipc ARGS... (i3-msg or swaymsg on its socket).
readonly ipc_criteria="[title=\"^$title\$\"]"
# The window's container in get_tree's answer: i3 puts a floating window in
# a floating_con of its own, sway makes its container one. $title is jq's.
# shellcheck disable=SC2016
readonly ipc_window_filter='.. | objects | select((.type == "con" or .type == "floating_con") and .name == $title)'

# The container of the window titled exactly "SDL Test" as one line of JSON,
# or nothing.
ipc_window() {
  ipc -t get_tree | jq -c --arg title "$title" "first($ipc_window_filter)"
}

# Moves the window to the scratchpad, and notes in $state/minimised whether
# it floated: leaving the scratchpad makes a window float, and one that was
# tiled goes back to tiling on scratchpad_show.
scratchpad_hide() {
  ipc -t get_tree | jq --arg title "$title" \
    "first(path($ipc_window_filter)) | any(.[]; . == \"floating_nodes\")" >"$state/minimised"
  ipc -q "$ipc_criteria move scratchpad"
}

scratchpad_show() {
  ipc -q "$ipc_criteria scratchpad show"
  if [[ $(cat "$state/minimised" 2>/dev/null) == false ]]; then
    ipc -q "$ipc_criteria floating disable"
  fi
}

# The verbs after the state folder, with the number of arguments each takes
# (output: as many as its action, check_output_arguments).
declare -A driver_verbs=([video-path]=0 [capture]=1 [capture-frame]=1 [geometry]=0 [key]=1 [new-keyboard]=1 [close]=0
  [minimise]=0 [restore]=0 [resize]=2 [outputs]=0 [output]=any [signal-server]=2 [placement]=1)

# output add | remove NAME | mode NAME RATE | scale NAME FACTOR: RATE in
# whole Hz, FACTOR 1, 2 or a fraction such as 1.5.
check_output_arguments() {
  case ${1:-}:$# in
  add:1 | remove:2) ;;
  mode:3) [[ $3 =~ ^[1-9][0-9]*$ ]] || fail "output mode needs a refresh rate in whole Hz" ;;
  scale:3) [[ $3 =~ ^[1-9]([.][0-9]+)?$ ]] || fail "output scale needs a factor such as 2 or 1.5" ;;
  *) fail "usage: $driver_name output STATE_DIR add | remove NAME | mode NAME RATE | scale NAME FACTOR" ;;
  esac
}

readonly layouts="one two-outputs scale-2 seatless"

# Sets layout, output_count and output_scale from the layout's name.
# shellcheck disable=SC2034 # for the drivers, as above
set_layout() {
  layout=$1
  case $layout in
  one) ;;
  two-outputs) output_count=2 ;;
  scale-2) output_scale=2 ;;
  seatless) ;;
  *) fail "unknown layout $layout (known: $layouts)" ;;
  esac
}

driver_usage() {
  fail "usage: $driver_name paths|packages|start [LAYOUT]|stop|$(printf '%s\n' "${!driver_verbs[@]}" | sort | paste -sd '|') [STATE_DIR] [ARGS...]"
}

# Whether this start runs under the process-keeper of its state folder.
kept() {
  local keeper _
  [[ -s $state/keeper ]] && read -r keeper _ <"$state/keeper" && [[ $keeper == "$PPID" ]]
}

# Ends what start left running, and X servers' leftovers (record_display).
stop_kept() {
  local message
  [[ -e $state/keeper ]] || return 0
  message=$("$process_keeper" stop "$state" 2>&1) || fail "${message#process-keeper: }"
}

driver_start() {
  local begin tenths
  begin=$(now_us)
  start_deadline=$((begin + start_timeout * 1000000))
  : >>"$state/pids"
  [[ -d $state/run ]] || mkdir -m 700 "$state/run"
  export XDG_RUNTIME_DIR="$state/run"
  cmd_start
  tenths=$((($(now_us) - begin + 50000) / 100000))
  echo "ready in $((tenths / 10)).$((tenths % 10)) s"
}

driver_main() {
  local verb=${1:-} function what
  case $verb in
  paths)
    driver_paths
    exit 0
    ;;
  packages)
    driver_packages
    exit 0
    ;;
  start | stop) ;;
  *) [[ -n $verb && -v driver_verbs[$verb] ]] || driver_usage ;;
  esac
  (($# >= 2)) || driver_usage
  [[ -d $2 ]] || fail "no state folder $2"
  state=$(realpath "$2")
  shift 2
  case $verb in
  start)
    (($# <= 1)) || driver_usage
    set_layout "${1:-one}"
    if [[ $layout != one ]] && ! { declare -F driver_layouts >/dev/null && driver_layouts | grep -qx "$layout"; }; then
      cannot "start: this desktop cannot start with the layout $layout"
    fi
    if ! kept; then
      [[ -x $process_keeper ]] || fail "no $process_keeper: build the target process-keeper"
      exec "$process_keeper" keep "$state" "$0" start "$state" "$@"
    fi
    echo "$layout" >"$state/layout"
    driver_start
    ;;
  stop)
    (($# == 0)) || driver_usage
    if declare -F cmd_stop >/dev/null; then cmd_stop; fi
    stop_kept
    ;;
  *)
    function=cmd_${verb//-/_} what=$verb
    if [[ $verb == output ]]; then
      check_output_arguments "$@"
      function+=_$1 what+=" $1"
      shift
    else
      (($# == driver_verbs[$verb])) || driver_usage
    fi
    if [[ $verb == resize ]]; then
      [[ $1 =~ ^[1-9][0-9]*$ && $2 =~ ^[1-9][0-9]*$ ]] || fail "resize needs a width and a height"
    fi
    if [[ $verb == placement ]]; then
      [[ $1 == x11 || $1 == wayland ]] || fail "placement: no video path $1 (x11 or wayland)"
    fi
    declare -F "$function" >/dev/null || cannot "$what: this desktop cannot do that"
    load_client_env
    set_layout "$(cat "$state/layout" 2>/dev/null || echo one)"
    "$function" "$@"
    ;;
  esac
}
