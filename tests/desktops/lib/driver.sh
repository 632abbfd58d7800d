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
#                       start can make (two-outputs, scale-2), one a line;
#                       start answers status 3 for any other
#   cmd_start           starts the desktop, in $layout, and returns once it
#                       is ready
#   cmd_stop            optional: what must end before the rest (say, the
#                       compositor alone while its X server still runs);
#                       stop_all follows it
#   cmd_VERB [ARGS...]  the commands it can do: shell, capture FILE,
#                       capture-frame FILE (as cmd_capture_frame), geometry,
#                       key KEYSYM, close, minimise, restore, resize W H,
#                       outputs (this file's cmd_outputs serves a Wayland
#                       compositor). A verb it does not define answers
#                       status 3 (cannot). signal-server is this file's own,
#                       on the servers that cmd_start recorded with
#                       record_server.
#
# What driver_main does
#   paths, packages     run without a state folder
#   start [LAYOUT]      checks that the driver offers LAYOUT (default one),
#                       keeps it in $state/layout, makes $state/run (mode
#                       0700), exports it as XDG_RUNTIME_DIR, runs cmd_start
#                       within the start timeout and prints "ready in N.N s"
#   stop                cmd_stop if defined, then stop_all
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
#   spawn NAME CMD...   runs CMD in the background, stdin /dev/null, stdout
#                       and stderr appended to $state/NAME.log, as the leader
#                       of a session and process group of its own; records
#                       its pid (record_pid), writes it to $state/NAME.pid
#                       and sets $spawned to it
#   spawn_announcing NAME CMD...
#                       as spawn, with a fifo on CMD's descriptor 3, and
#                       reads the first line CMD writes there into $announced
#                       (Xvfb -displayfd 3, dbus-daemon --print-address=3);
#                       $announced is empty if CMD ends first or the start
#                       time runs out
#   record_pid PID      records a process that the desktop started by itself
#                       (Xwayland) so that stop ends it too
#   alive PID           whether PID runs (a zombie does not) and is the
#                       process recorded under that pid: its start time
#                       (/proc/PID/stat field 22) is the recorded one, so a
#                       pid reused by another process is never taken for ours
#   pid_of NAME         the pid spawned as NAME
#   stop_pids PID...    SIGTERM (and SIGCONT, for a stopped one) to those
#                       alive and to the process groups they lead, wait 3 s,
#                       SIGKILL, wait 5 s, then SIGKILL to what is left in
#                       those groups;
#                       fails naming those left
#   stop_all            stop_pids on every recorded pid, then removes the lock
#                       and socket of each recorded X display that no server
#                       serves any more; safe to call twice or after a half
#                       start
#   record_server KIND PID
#                       the server that clients of KIND connect to: x11, the
#                       X server of the x11 or xwayland path (an Xvfb, an
#                       Xwayland); wayland, the compositor
#   record_display N    an X display number that the desktop serves (start_xvfb
#                       records its own), for that clean-up
#   start_xvfb          a private Xvfb on a free display, depth 24, no TCP,
#                       as large as $layout's outputs side by side at their
#                       physical size (for a compositor nested in it);
#                       exports DISPLAY and sets $xvfb_display (also kept in
#                       $state/xvfb.display)
#   on_xvfb CMD...      runs CMD as an X client of that Xvfb, whatever DISPLAY
#                       the client environment gives: for a compositor that
#                       runs nested in it, whose output is what the Xvfb shows
#   grab_xvfb X Y W H FILE
#                       writes that rectangle of the Xvfb's screen to FILE as
#                       binary PPM
#   find_child PID NAME prints the pid of a child of PID whose command is NAME
#                       (the Xwayland that a compositor starts); fails if none
#   start_session_bus   a private dbus-daemon with scripts/session-bus.conf at
#                       $XDG_RUNTIME_DIR/bus; exports DBUS_SESSION_BUS_ADDRESS
#   write_client_env NAME=VALUE...
#                       writes $state/env, one entry a line; empty words are
#                       skipped, a value with a space or a quote fails
#   load_client_env     exports the entries of $state/env
#   watch NAME          from now on wait_until fails at once, quoting the end
#                       of $state/NAME.log, if the process spawned as NAME ends
#   wait_until SECONDS WHAT CMD...
#                       runs CMD every 50 ms until it succeeds, for at most
#                       SECONDS (whole seconds); fails with "timed out after
#                       SECONDS s waiting for WHAT" (during start, never past
#                       the start timeout)
#   pid_start_time PID  field 22 of /proc/PID/stat; fails if PID is gone or a
#                       zombie
#   cmd_outputs         the outputs verb of a Wayland compositor: its outputs
#                       as its clients see them (xdg-output's logical
#                       rectangle, the scale from the current mode), from
#                       wayland-info (package wayland-utils); status 3
#                       without a WAYLAND_DISPLAY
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
state=
# shellcheck disable=SC2034 # for the drivers, as above
layout=one output_count=1 output_scale=1
spawned=
announced=
xvfb_display=
watched=
# Microseconds since the epoch at which start gives up; 0 outside start.
start_deadline=0

fail() {
  echo "$driver_name: $*" >&2
  exit 1
}

cannot() {
  echo "$driver_name: $*" >&2
  exit 3
}

now_us() {
  echo "${EPOCHREALTIME//[!0-9]/}"
}

# Field 22 of /proc/PID/stat, the start time in clock ticks since boot; fails
# once the process is gone, a zombie included. The fields are counted after
# the ") " that ends the command name, which may hold spaces.
pid_start_time() {
  local stat fields
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a fields <<<"${stat##*) }"
  [[ ${fields[0]} != Z ]] || return 1
  echo "${fields[19]}"
}

# $state/pids: "PID START_TIME" a line.
record_pid() {
  echo "$1 $(pid_start_time "$1" || echo gone)" >>"$state/pids"
}

recorded_start_time() {
  [[ -f $state/pids ]] || return 1
  awk -v pid="$1" '$1 == pid { time = $2 } END { if (time == "") exit 1; print time }' "$state/pids"
}

alive() {
  local now recorded
  now=$(pid_start_time "$1") || return 1
  recorded=$(recorded_start_time "$1") || return 0
  [[ $now == "$recorded" ]]
}

pid_of() {
  [[ -s $state/$1.pid ]] || fail "no process $1 started"
  cat "$state/$1.pid"
}

# Each spawned process leads a process group of its own, so that stop also
# ends what it forks and never recorded: a compositor's half-started helper
# (wlroots forks twice to start Xwayland, and restarts a killed one). A
# background job of this shell, which has no job control, leads no group:
# setsid makes it one without a fork, so $! stays its pid.
spawn() {
  local name=$1
  shift
  setsid "$@" </dev/null >>"$state/$name.log" 2>&1 &
  spawned=$!
  record_pid "$spawned"
  echo "$spawned" >"$state/$name.pid"
}

# The seconds left of the start timeout (at least 1), or SECONDS outside start.
within_start() {
  local left
  ((start_deadline > 0)) || {
    echo "$1"
    return
  }
  left=$(((start_deadline - $(now_us)) / 1000000))
  ((left < $1)) || left=$1
  ((left > 0)) || left=1
  echo "$left"
}

spawn_announcing() {
  local name=$1 fifo="$state/$1.fifo"
  shift
  rm -f "$fifo"
  mkfifo "$fifo"
  # The redirection belongs to the background job: opening a fifo blocks
  # until its reader comes, which is this shell right after. The read ends
  # with nothing if the command dies first: the fifo closes.
  setsid "$@" 3>"$fifo" </dev/null >>"$state/$name.log" 2>&1 &
  spawned=$!
  record_pid "$spawned"
  echo "$spawned" >"$state/$name.pid"
  announced=
  read -r -t "$(within_start "$start_timeout")" announced <"$fifo" || true
  rm -f "$fifo"
}

watch() {
  watched=$1
}

wait_until() {
  local seconds=$1 what=$2 deadline pid
  shift 2
  deadline=$(($(now_us) + seconds * 1000000))
  ((start_deadline == 0 || deadline < start_deadline)) || deadline=$start_deadline
  until "$@"; do
    if [[ -n $watched ]]; then
      pid=$(pid_of "$watched")
      alive "$pid" || fail "$watched ended while waiting for $what: $(tail -n 5 "$state/$watched.log")"
    fi
    (($(now_us) < deadline)) || fail "timed out after $seconds s waiting for $what"
    sleep 0.05
  done
}

# Whether any of the "PID START_TIME" words still names that same process.
any_alive() {
  local entry
  for entry; do
    [[ $(pid_start_time "${entry% *}") == "${entry#* }" ]] && return 0
  done
  return 1
}

# Polls for at most TENTHS tenths of a second until none of the entries lives.
wait_gone() {
  local tenths=$1 i
  shift
  for ((i = 0; i < tenths * 5; i++)); do
    any_alive "$@" || return 0
    sleep 0.02
  done
  ! any_alive "$@"
}

stop_pids() {
  local pid time recorded entries=() entry survivors=()
  for pid; do
    time=$(pid_start_time "$pid") || continue
    if recorded=$(recorded_start_time "$pid"); then [[ $time == "$recorded" ]] || continue; fi
    entries+=("$pid $time")
  done
  ((${#entries[@]})) || return 0
  signal_groups TERM "${entries[@]% *}"
  signal_groups CONT "${entries[@]% *}"
  if ! wait_gone 30 "${entries[@]}"; then
    for entry in "${entries[@]}"; do
      if any_alive "$entry"; then signal_groups KILL "${entry% *}"; fi
    done
    wait_gone 50 "${entries[@]}" || true
  fi
  for entry in "${entries[@]}"; do
    if any_alive "$entry"; then survivors+=("${entry% *}"); fi
  done
  ((${#survivors[@]} == 0)) || fail "processes left running: ${survivors[*]}"
  end_groups "${entries[@]% *}"
}

# SIGNAL to each PID and to the process group it leads, if it leads one.
signal_groups() {
  local signal=$1 pid
  shift
  for pid; do
    kill "-$signal" -- "-$pid" 2>/dev/null || kill "-$signal" "$pid" 2>/dev/null || true
  done
}

# The processes, zombies aside, in the process group numbered $1.
group_members() {
  local file stat fields
  for file in /proc/[0-9]*/stat; do
    { read -r stat <"$file"; } 2>/dev/null || continue
    read -r -a fields <<<"${stat##*) }"
    if [[ ${fields[0]} != Z && ${fields[2]} == "$1" ]]; then
      file=${file#/proc/}
      echo "${file%/stat}"
    fi
  done
}

# SIGKILL to what still runs in the groups that the gone PIDs led, and a
# wait of up to 2 s for it to go. The group numbers are still theirs: a
# number stays taken while any process of its group lives.
end_groups() {
  local pid members=() left=() i
  for pid; do
    mapfile -t -O "${#members[@]}" members < <(group_members "$pid")
  done
  ((${#members[@]})) || return 0
  kill -KILL "${members[@]}" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    left=()
    for pid in "${members[@]}"; do
      if pid_start_time "$pid" >/dev/null; then left+=("$pid"); fi
    done
    ((${#left[@]})) || return 0
    sleep 0.02
  done
  fail "processes left running: ${left[*]}"
}

record_server() {
  echo "$2" >"$state/server-$1"
}

# signal-server KIND SIGNAL: KILL, as a crash of the server would; STOP, a
# server that no longer answers, until CONT.
cmd_signal_server() {
  local pid
  [[ $1 == x11 || $1 == wayland ]] || fail "signal-server: no server kind $1 (x11 or wayland)"
  [[ $2 =~ ^(KILL|TERM|STOP|CONT)$ ]] || fail "signal-server: $2 is not KILL, TERM, STOP or CONT"
  [[ -s $state/server-$1 ]] || cannot "signal-server: this desktop has no $1 server"
  pid=$(<"$state/server-$1")
  alive "$pid" || fail "signal-server: the $1 server (pid $pid) runs no more"
  kill "-$2" "$pid"
}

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
    ((${#pids[@]} == 0)) || stop_pids "${pids[@]}"
  fi
  if [[ -f $state/displays ]]; then
    sort -u "$state/displays" | while read -r number; do clean_x_display "$number"; done
  fi
}

start_xvfb() {
  spawn_announcing xvfb Xvfb -displayfd 3 -nolisten tcp -noreset \
    -screen 0 "$((output_count * output_width * output_scale))x$((output_height * output_scale))x24"
  [[ $announced =~ ^[0-9]+$ ]] || fail "Xvfb did not start: $(tail -n 3 "$state/xvfb.log")"
  record_display "$announced"
  xvfb_display=":$announced"
  echo "$xvfb_display" >"$state/xvfb.display"
  export DISPLAY=$xvfb_display
}

on_xvfb() {
  [[ -s $state/xvfb.display ]] || fail "no Xvfb started"
  DISPLAY=$(<"$state/xvfb.display") XAUTHORITY=/dev/null "$@"
}

grab_xvfb() {
  on_xvfb import -silent -window root -crop "${3}x${4}+${1}+${2}" +repage -depth 8 "ppm:$5"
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

# A private session bus that starts no services: without any bus, libdbus in
# the desktop and in SDL would autolaunch one on the X display, and such a
# daemon outlives the desktop.
start_session_bus() {
  spawn_announcing bus dbus-daemon --config-file="$project_dir/scripts/session-bus.conf" \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile --print-address=3
  [[ -n $announced ]] || fail "dbus-daemon did not start: $(tail -n 3 "$state/bus.log")"
  export DBUS_SESSION_BUS_ADDRESS=$announced
}

write_client_env() {
  local entry entries=()
  for entry; do
    [[ -n $entry ]] || continue
    [[ $entry =~ ^[A-Z_][A-Z0-9_]*=[^[:space:]\"\']*$ ]] || fail "not a client environment entry: $entry"
    entries+=("$entry")
  done
  printf '%s\n' "${entries[@]}" >"$state/env"
}

load_client_env() {
  [[ -f $state/env ]] || fail "the desktop is not started in $state"
  set -a
  # shellcheck source=/dev/null
  . "$state/env"
  set +a
}

# NAME X Y W H SCALE for each output that wayland-info lists: xdg-output
# names it and gives its rectangle in the compositor's coordinates, which
# are logical (sway, kwin: the mode divided by the scale) or physical pixels
# (mutter without its scale-monitor-framebuffer feature); the scale is the
# one the compositor tells its clients: the mode's width over the logical
# width where that is larger (2, or 1.5 for a fractional scale), else
# wl_output's scale.
cmd_outputs() {
  [[ -n ${WAYLAND_DISPLAY:-} ]] || cannot "outputs: this desktop is no Wayland compositor"
  wayland-info 2>/dev/null | awk '
    /^interface: / { section = $2; if (section ~ /wl_output/) { output = $NF } }
    section ~ /wl_output/ && /scale: / { v = $0; sub(/.*scale: /, "", v); scale[output] = v + 0 }
    section ~ /wl_output/ && /width: .* px, height: .* px/ { mode_width = $2 + 0 }
    section ~ /wl_output/ && /flags: .*current/ { mode[output] = mode_width }
    /^\t+output: / { current = $NF; order[++count] = current }
    section ~ /xdg_output/ && /^\t+name: / { v = $0; sub(/.*name: /, "", v); gsub(/\047/, "", v); name[current] = v }
    /logical_x: / { v = $0; gsub(/[^0-9 -]/, "", v); split(v, xy, " +"); x[current] = xy[2]; y[current] = xy[3] }
    /logical_width: / { v = $0; gsub(/[^0-9 ]/, "", v); split(v, wh, " +"); w[current] = wh[2]; h[current] = wh[3] }
    END {
      for (i = 1; i <= count; i++) {
        o = order[i]
        # Later wayland-info versions list each xdg-output twice.
        if (seen[name[o]]++) continue
        if (w[o] == "" || mode[o] == "") exit 1
        printf "%s %d %d %d %d %g\n", name[o], x[o], y[o], w[o], h[o], (mode[o] > w[o] ? mode[o] / w[o] : scale[o])
      }
      if (count == 0) exit 1
    }' || fail "wayland-info lists no outputs with their logical size"
}

# The verbs after the state folder, with the number of arguments each takes.
declare -A driver_verbs=([shell]=0 [capture]=1 [capture-frame]=1 [geometry]=0 [key]=1 [close]=0
  [minimise]=0 [restore]=0 [resize]=2 [outputs]=0 [signal-server]=2)

readonly layouts="one two-outputs scale-2"

# Sets layout, output_count and output_scale from the layout's name.
# shellcheck disable=SC2034 # for the drivers, as above
set_layout() {
  layout=$1
  case $layout in
  one) ;;
  two-outputs) output_count=2 ;;
  scale-2) output_scale=2 ;;
  *) fail "unknown layout $layout (known: $layouts)" ;;
  esac
}

driver_usage() {
  fail "usage: $driver_name paths|packages|start [LAYOUT]|stop|$(printf '%s\n' "${!driver_verbs[@]}" | sort | paste -sd '|') [STATE_DIR] [ARGS...]"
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
  local verb=${1:-} function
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
    echo "$layout" >"$state/layout"
    driver_start
    ;;
  stop)
    (($# == 0)) || driver_usage
    if declare -F cmd_stop >/dev/null; then cmd_stop; fi
    stop_all
    ;;
  *)
    (($# == driver_verbs[$verb])) || driver_usage
    if [[ $verb == resize ]]; then
      [[ $1 =~ ^[1-9][0-9]*$ && $2 =~ ^[1-9][0-9]*$ ]] || fail "resize needs a width and a height"
    fi
    function=cmd_${verb//-/_}
    declare -F "$function" >/dev/null || cannot "$verb: this desktop cannot do that"
    load_client_env
    set_layout "$(cat "$state/layout" 2>/dev/null || echo one)"
    "$function" "$@"
    ;;
  esac
}
