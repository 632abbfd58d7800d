# shellcheck shell=bash
# Sourced by bash scripts. start_xvfb starts a private virtual X server on a
# display number it picks itself and exports DISPLAY for it (and a runtime
# folder where none is set, so that no library complains); stop_xvfb ends it.

xvfb_pid=
xvfb_runtime_dir=

start_xvfb() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    grep -q . "$display_file" && break
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
  if [[ "$DISPLAY" == ":" ]]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY
  if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    xvfb_runtime_dir=$(mktemp -d)
    export XDG_RUNTIME_DIR="$xvfb_runtime_dir"
  fi
}

stop_xvfb() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [[ -n "$xvfb_runtime_dir" ]] && rm -rf "$xvfb_runtime_dir"
  return 0
}
