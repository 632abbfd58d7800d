# shellcheck shell=bash
# Starting, waiting for and stopping processes, every wait bounded. Sourced
# by scripts/lib/session.sh, and so by the desktop drivers
# (tests/desktops/lib/driver.sh), ./run, ./benchmark and ./run's check
# (tests/check_capture_during_setup.sh); and by scripts/test-in-debian.
#
# A process is known by its pid and its start time (/proc/PID/stat field 22,
# clock ticks since boot): a pid that another process has taken since is
# never taken for the one that was started.
#
# Set by the caller
#   state               the folder of what spawn and record_pid keep:
#                       $state/pids ("PID START_TIME" a line), NAME.log and
#                       NAME.pid for each process spawned as NAME; needed by
#                       spawn, spawn_announcing, record_pid, pid_of and watch
#   start_timeout       seconds that spawn_announcing waits outside a start
#   start_deadline      during a start, the microseconds since the epoch at
#                       which it gives up: no wait goes past it; 0 otherwise
#   on_process_failure MESSAGE
#                       optional function, called on every failure below;
#                       the drivers print the message and exit
#
# Failures: a function that fails calls process_failed MESSAGE, which keeps
# MESSAGE in $process_failure, calls on_process_failure if defined and
# returns 1.
#
# Functions
#   now_us              microseconds since the epoch
#   proc_stat PID       sets the array proc_fields to the fields of
#                       /proc/PID/stat after the command name (which may hold
#                       spaces): proc_fields[0] is field 3, the state;
#                       fails if PID is gone
#   pid_start_time PID  field 22 of /proc/PID/stat; fails if PID is gone or
#                       a zombie
#   still_running PID   whether PID runs (a zombie, ended but not yet waited
#                       for, does not); has_ended PID, the opposite
#   record_pid PID      adds PID with its start time to $state/pids
#   alive PID           whether PID runs and is the process recorded under
#                       that pid (one never recorded: whether it runs)
#   spawn NAME CMD...   runs CMD in the background, stdin /dev/null, stdout
#                       and stderr appended to $state/NAME.log, as the leader
#                       of a session and process group of its own; records
#                       its pid, writes it to $state/NAME.pid and sets
#                       $spawned to it
#   spawn_announcing NAME CMD...
#                       as spawn, with a fifo on CMD's descriptor 3, and
#                       reads the first line CMD writes there into $announced
#                       (Xephyr or Xvnc -displayfd 3);
#                       $announced is empty if CMD ends first or the time
#                       runs out
#   pid_of NAME         the pid spawned as NAME
#   watch NAME          from now on wait_until fails at once, quoting the end
#                       of $state/NAME.log, if the process spawned as NAME ends
#   wait_until SECONDS WHAT CMD...
#                       runs CMD every 50 ms until it succeeds, for at most
#                       SECONDS (whole seconds, never past start_deadline);
#                       fails with "timed out after SECONDS s waiting for
#                       WHAT"
#   end_process PID SECONDS
#                       SIGTERM (and SIGCONT, for a stopped one) to PID and
#                       to the process group it leads, up to SECONDS for it
#                       to go, then SIGKILL and up to 5 s more; sets $killed
#                       to PID if it took SIGKILL; fails with "processes left
#                       running: PID" if it outlives that. What a desktop
#                       driver leaves running, process-keeper ends
#                       (harness/process_keeper.cpp)
#   stop_child PID SECONDS NAME
#                       ends a child of this shell so, SECONDS after SIGTERM
#                       saying "NAME did not end within SECONDS s of SIGTERM:
#                       killing it" on stderr if it must be killed, and sets
#                       $stopped_status to its exit status as wait gives it;
#                       fails, saying so on stderr, if it outlives SIGKILL

state=${state:-}
start_deadline=${start_deadline:-0}
spawned=
announced=
watched=
process_failure=
proc_fields=()
killed=
stopped_status=

process_failed() {
  process_failure=$*
  if declare -F on_process_failure >/dev/null; then on_process_failure "$*"; fi
  return 1
}

now_us() {
  echo "${EPOCHREALTIME//[!0-9]/}"
}

# The fields are counted after the ") " that ends the command name.
proc_stat() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a proc_fields <<<"${stat##*) }"
}

pid_start_time() {
  proc_stat "$1" && [[ ${proc_fields[0]} != Z ]] || return 1
  echo "${proc_fields[19]}"
}

still_running() {
  proc_stat "$1" && [[ ${proc_fields[0]} != Z ]]
}

has_ended() {
  ! still_running "$1"
}

record_pid() {
  echo "$1 $(pid_start_time "$1" || echo gone)" >>"$state/pids"
}

recorded_start_time() {
  [[ -n ${state:-} && -f $state/pids ]] || return 1
  awk -v pid="$1" '$1 == pid { time = $2 } END { if (time == "") exit 1; print time }' "$state/pids"
}

alive() {
  local now recorded
  now=$(pid_start_time "$1") || return 1
  recorded=$(recorded_start_time "$1") || return 0
  [[ $now == "$recorded" ]]
}

pid_of() {
  [[ -s $state/$1.pid ]] || process_failed "no process $1 started" || return
  cat "$state/$1.pid"
}

# Each spawned process leads a session and process group of its own: a
# caller that ends a command's group (a hung one) leaves the desktop to its
# stop, and end_process ends the process with what it forks. A background
# job of a shell without job control leads no group: setsid makes it one
# without a fork, so $! stays its pid.
spawn() {
  local name=$1
  shift
  setsid "$@" </dev/null >>"$state/$name.log" 2>&1 &
  spawned=$!
  record_pid "$spawned"
  echo "$spawned" >"$state/$name.pid"
}

# The seconds left before start_deadline (at least 1, at most SECONDS), or
# SECONDS outside a start.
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

# shellcheck disable=SC2034,SC2154 # announced is the caller's to read, start_timeout its to set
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
      pid=$(pid_of "$watched") || return
      alive "$pid" ||
        process_failed "$watched ended while waiting for $what: $(tail -n 5 "$state/$watched.log")" || return
    fi
    (($(now_us) < deadline)) || process_failed "timed out after $seconds s waiting for $what" || return
    sleep 0.05
  done
}

# SIGNAL to PID and to the process group it leads, if it leads one.
signal_process() {
  kill "-$1" -- "-$2" 2>/dev/null || kill "-$1" "$2" 2>/dev/null || true
}

# Polls for at most SECONDS until the process of PID and START_TIME is gone.
wait_gone() {
  local deadline=$(($(now_us) + $1 * 1000000)) time
  while time=$(pid_start_time "$2") && [[ $time == "$3" ]]; do
    (($(now_us) < deadline)) || return 1
    sleep 0.02
  done
}

end_process() {
  local pid=$1 seconds=$2 time
  killed=
  time=$(pid_start_time "$pid") || return 0
  signal_process TERM "$pid"
  signal_process CONT "$pid"
  wait_gone "$seconds" "$pid" "$time" && return 0
  killed=$pid
  signal_process KILL "$pid"
  wait_gone 5 "$pid" "$time" || process_failed "processes left running: $pid"
}

# A child of this shell keeps its pid until the shell waits for it.
# shellcheck disable=SC2034 # stopped_status is the caller's to read
stop_child() {
  local pid=$1 seconds=$2 name=$3 status=0
  stopped_status=
  # The shell's own notice of a child that a signal ended goes nowhere:
  # the caller reports how it ended.
  end_process "$pid" "$seconds" 2>/dev/null || status=$?
  [[ -z $killed ]] || echo "$name did not end within $seconds s of SIGTERM: killing it" >&2
  if ((status)); then
    echo "$name: $process_failure" >&2
    return 1
  fi
  wait "$pid" 2>/dev/null && stopped_status=0 || stopped_status=$?
}
