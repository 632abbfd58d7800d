# shellcheck shell=bash
# Sourced by bash scripts. start_session_bus FOLDER starts a private session
# bus with its socket in FOLDER, as a desktop session gives its programs, and
# exports DBUS_SESSION_BUS_ADDRESS for it; stop_session_bus ends it. Without
# any bus, libdbus in SDL would autolaunch one through dbus-launch, which
# outlives the run where dbus-x11 is installed.

session_bus_pid=

start_session_bus() {
  local folder=$1 config
  config="$(dirname "${BASH_SOURCE[0]}")/session-bus.conf"
  # dbus-daemon writes its address on descriptor 3 once it listens.
  dbus-daemon --config-file="$config" --address="unix:path=$folder/bus" --nofork --nopidfile \
    --print-address=3 3>"$folder/bus.address" </dev/null >/dev/null 2>"$folder/bus.log" &
  session_bus_pid=$!
  for _ in $(seq 100); do
    [[ -s "$folder/bus.address" ]] && break
    sleep 0.1
  done
  if [[ ! -s "$folder/bus.address" ]]; then
    echo "dbus-daemon did not start: $(tail -n 3 "$folder/bus.log")" >&2
    return 1
  fi
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$folder/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}

stop_session_bus() {
  [[ -n "$session_bus_pid" ]] && kill "$session_bus_pid" 2>/dev/null && wait "$session_bus_pid" 2>/dev/null
  session_bus_pid=
  return 0
}
