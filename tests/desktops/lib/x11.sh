# shellcheck shell=bash
# The X11 window managers' part of their drivers (tests/desktops/openbox,
# xfwm4, i3): an own Xvfb and session bus, and the window found, read and
# driven through the window manager's EWMH interface. A driver sources this
# file, defines
#   wm_packages   print the Debian packages of its window manager
#   wm_start      start the window manager on $DISPLAY (spawn wm ...) and
#                 return once it is managing, or fail
# may redefine any cmd_VERB below where its window manager differs, and ends
# with  driver_main "$@"  (lib/driver.sh). A driver whose clients reach
# another X server than a plain Xvfb, or whose screen is read elsewhere (a
# remote display), redefines
#   x_server_start  start the clients' X server, export DISPLAY, record it
#                   with record_server x11 (default: the Xvfb)
#   grab_screen X Y W H FILE
#                   write that rectangle of the clients' screen, as the user
#                   sees it, to FILE as binary PPM (default: the Xvfb's)
#   press_key KEYSYM
#                   press and release the key on the user's keyboard, once
#                   the window has the focus (default: XTest on DISPLAY)
# and may use
#   free_port       a free TCP port on 127.0.0.1 (needs python3)
#   load_viewer_env as its load_client_env, where the Xvfb is the viewer's
#                   screen and the clients are given another display: the
#                   commands then act on the Xvfb
# shellcheck source-path=SCRIPTDIR source-path=SCRIPTDIR/lib source=driver.sh
source "$(dirname "${BASH_SOURCE[0]}")/driver.sh"

driver_paths() {
  echo x11
}

driver_packages() {
  echo "xvfb dbus-daemon x11-utils x11-xserver-utils xdotool wmctrl imagemagick $(wm_packages)"
}

x_server_start() {
  start_xvfb
  record_server x11 "$xvfb_pid"
}

grab_screen() {
  grab_xvfb "$@"
}

cmd_start() {
  x_server_start
  start_session_bus
  wm_start
  write_client_env "DISPLAY=$DISPLAY" "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" \
    "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
}

# A TCP port on 127.0.0.1 that nothing listens on now, for a server of a
# remote display that cannot pick its own and tell it.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

load_viewer_env() {
  [[ -f $state/env ]] || fail "the desktop is not started in $state"
  load_env_file "$state/env"
  DISPLAY=$(<"$state/xvfb.display")
  unset XAUTHORITY
}

# The EWMH sign that a window manager runs: the root names a check window
# that names itself.
wm_check() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*$') || return 1
  [[ $(xprop -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"# $check" ]]
}

# Prints the managed client window titled exactly "SDL Test" (mapped or
# minimised), from the window manager's own client list.
managed_window() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    if [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

mapped_window() {
  local id
  id=$(managed_window) && viewable "$id" && echo "$id"
}

shown_window() {
  mapped_window || no_window shown
}

focused() {
  [[ $(xdotool getwindowfocus 2>/dev/null) == $(($1)) ]]
}

# The window with its frame, in root coordinates: X Y WIDTH HEIGHT. A window
# manager that follows EWMH tells the frame's extents around the client area
# as _NET_FRAME_EXTENTS (left, right, top, bottom). One that does not (i3)
# still reparents the window into its frame: the top-level window that holds
# it, a child of the root.
frame_geometry() {
  local x y width height left right top bottom extents
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ,)
  if [[ -z $extents ]]; then
    client_geometry "$(top_level "$1")"
    return
  fi
  read -r left right top bottom <<<"$extents"
  read -r x y width height < <(client_geometry "$1")
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}

top_level() {
  local id=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/ { print $4; exit }')
  while parent=$(xwininfo -children -id "$id" | awk '/Parent window id:/ { print $4 }') &&
    [[ -n $parent && $parent != "$root" ]]; do
    id=$parent
  done
  echo "$id"
}

# A round trip through the window manager: it handles its requests in order,
# so once it has set and cleared this state on the window, it has handled
# every request sent before (a refused resize changes nothing to wait for).
# skip_pager changes neither the window nor its frame.
wm_round_trip() {
  wmctrl -i -r "$1" -b add,skip_pager
  wait_until 5 "the window manager to answer" has_state "$1" _NET_WM_STATE_SKIP_PAGER
  wmctrl -i -r "$1" -b remove,skip_pager
  wait_until 5 "the window manager to answer" lacks_state "$1" _NET_WM_STATE_SKIP_PAGER
}

has_state() {
  xprop -id "$1" _NET_WM_STATE | grep -q "$2"
}

lacks_state() {
  ! has_state "$@"
}

cmd_video_path() {
  mapped_window >/dev/null || exit 1
  echo x11
}

# The window's own failure ends the command: xwininfo -id with no id would
# wait for a click on the screen.
cmd_geometry() {
  local id
  id=$(shown_window)
  client_geometry "$id"
}

cmd_capture() {
  local id
  id=$(mapped_window) || exit 1
  # The root window is what is on the screen: under a compositing manager the
  # window itself would give the client's own offscreen pixmap instead, even
  # where another window covers it.
  # shellcheck disable=SC2046 # four numbers
  grab_screen $(client_geometry "$id") "$1"
}

cmd_capture_frame() {
  local id
  id=$(mapped_window) || exit 1
  # shellcheck disable=SC2046 # four numbers
  grab_screen $(frame_geometry "$id") "$1"
}

cmd_key() {
  local id
  id=$(shown_window)
  # Activation goes through the window manager; SDL answers its
  # WM_TAKE_FOCUS by setting the input focus itself, so wait for that too.
  xdotool windowactivate --sync "$id"
  wait_until 5 "window $id to get the input focus" focused "$id"
  press_key "$1"
}

# XTest events, as a keyboard makes them, to the focused window. xdotool
# syncs with the server before it exits, so the press and the release are in
# the program's queue when this returns.
press_key() {
  xdotool key "$1"
}

cmd_close() {
  local id
  id=$(managed_window) || no_window
  # _NET_CLOSE_WINDOW: the window manager sends WM_DELETE_WINDOW, as its
  # close button does.
  wmctrl -i -c "$id"
}

cmd_minimise() {
  local id
  id=$(shown_window)
  # WM_CHANGE_STATE to IconicState; --sync waits until it is unmapped.
  xdotool windowminimize --sync "$id"
}

cmd_restore() {
  local id
  id=$(managed_window) || no_window
  # _NET_ACTIVE_WINDOW brings a minimised window back and raises it.
  wmctrl -i -a "$id"
  wait_until 5 "window $id to be mapped again" viewable "$id"
}

cmd_resize() {
  local id
  id=$(shown_window)
  # _NET_MOVERESIZE_WINDOW, as a pager or a window manager command asks.
  wmctrl -i -r "$id" -e "0,-1,-1,$1,$2"
  wm_round_trip "$id"
}

# The Xvfb's one RandR output, which its clients see as their one display.
# Xvfb can neither add, remove nor scale an output.
cmd_outputs() {
  xrandr --query | awk '$2 == "connected" {
    for (i = 3; i <= NF; i++) if (split($i, g, /[x+]/) == 4) { print $1, g[3], g[4], g[1], g[2], 1; break } }'
}

# A mode of the output's size at RATE Hz: the timings of the VESA mode at
# 60 Hz with the pixel clock scaled. A client that starts afterwards sees the
# new rate; one that runs keeps the rate it saw (X11 tells it no change).
cmd_output_mode() {
  local mode=${output_width}x${output_height}_$2 clock
  clock=$(awk -v rate="$2" -v w="$output_width" -v h="$output_height" \
    'BEGIN { printf "%.2f", (w + 408) * (h + 42) * rate / 1e6 }')
  xrandr --query | grep -q "^ *$mode " ||
    xrandr --newmode "$mode" "$clock" "$output_width" $((output_width + 48)) $((output_width + 160)) \
      $((output_width + 408)) "$output_height" $((output_height + 1)) $((output_height + 4)) $((output_height + 42)) \
      +hsync +vsync
  xrandr --addmode "$1" "$mode" 2>/dev/null || true
  xrandr --output "$1" --mode "$mode" || fail "Xvfb refused the mode $mode"
}
