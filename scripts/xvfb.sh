# shellcheck shell=bash
# Sourced by bash scripts. start_xvfb starts a private virtual X server on a
# display number it picks itself and exports DISPLAY for it (and a runtime
# folder where none is set, so that no library complains); stop_xvfb ends it.
# Neither waits for long: a server that is not ready within 10 s, or that
# dies, fails start_xvfb; one that does not end within 5 s is killed.

# shellcheck shell=bash
# shellcheck source=scripts/processes.sh
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

xvfb_pid=
xvfb_runtime_dir=

xvfb_ready() {
  grep -q . "$1" || has_ended "$xvfb_pid"
}

start_xvfb() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  # Xvfb writes the display number once it accepts clients.
  wait_until 10 xvfb_ready "$display_file" || true
  DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  if [[ "$DISPLAY" == ":" ]]; then
    echo "Xvfb did not start within 10 s" >&2
    return 1
  fi
  export DISPLAY
  if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    xvfb_runtime_dir=$(mktemp -d)
    export XDG_RUNTIME_DIR="$xvfb_runtime_dir"
  fi
}

stop_xvfb() {
  [[ -n "$xvfb_pid" ]] && stop_process "$xvfb_pid" 5 Xvfb
  xvfb_pid=
  [[ -n "$xvfb_runtime_dir" ]] && rm -rf "$xvfb_runtime_dir"
  xvfb_runtime_dir=
  return 0
}
