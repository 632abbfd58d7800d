# shellcheck shell=bash
# Its variables are those of lib/driver.sh and tests/desktops/mutter.
# shellcheck disable=SC2154
# mutter's headless backend, for mutter 49 and later, which run no more
# nested (tests/desktops/mutter sources it; its header lists what a backend
# defines).
#
# `mutter --headless --virtual-monitor 1280x1024` has no screen or input
# devices at all. mutter-remote.py (in tests/desktops) holds a session of
# mutter's remote desktop and screen cast D-Bus interfaces for as long as the
# desktop runs: its virtual keyboard and pointer are the desktop's, and the
# pictures come from its screen cast of the output, a PipeWire stream. So
# this backend also runs a PipeWire daemon and its session manager,
# WirePlumber, which links a reader to the stream.

backend_start() {
  spawn pipewire "${session[@]}" pipewire
  watch pipewire
  wait_until "$start_timeout" "PipeWire's socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
  # WirePlumber only once PipeWire takes clients: started earlier, it can
  # find no socket and exit ("Failed to connect to PipeWire"), and then
  # nothing links a reader to mutter's stream, which never gets a frame.
  spawn wireplumber "${session[@]}" wireplumber
  start_mutter --headless --virtual-monitor "${output_width}x$output_height"
}

# mutter-remote.py writes the stream's node once its session is set up.
remote_ready() {
  alive "$(pid_of wireplumber)" || fail "wireplumber ended: $(tail -n 3 "$state/wireplumber.log")"
  alive "$(pid_of remote)" || fail "mutter-remote.py ended: $(tail -n 3 "$state/remote.log")"
  [[ -s $state/pipewire-node ]]
}

backend_ready() {
  # Debian's own Python, which has the GObject bindings.
  spawn remote "${session[@]}" /usr/bin/python3 "$driver_dir/mutter-remote.py" "$state"
  wait_until "$start_timeout" "mutter's remote desktop session" remote_ready
}

# Calls METHOD of mutter-remote.py's D-Bus interface, which returns once
# mutter has taken the event.
remote() {
  local method=$1
  shift
  gdbus call --session --dest org.sdltest.MutterRemote --object-path / \
    --method "org.sdltest.MutterRemote.$method" "$@" >/dev/null
}

# A frame of mutter's screen cast (the whole output, RGB, rows without
# padding), cut to the rectangle.
grab() {
  local reader frame=$state/frame.rgb
  rm -f "$frame"
  timeout 10 gst-launch-1.0 -q pipewiresrc path="$(<"$state/pipewire-node")" num-buffers=1 ! \
    videoconvert ! video/x-raw,format=RGB ! filesink location="$frame" </dev/null >/dev/null 2>&1 &
  reader=$!
  # mutter sends a frame only when the output changes, which a window that
  # does not redraw does not: a move of the pointer in its corner (drawn in
  # the stream) is one.
  while alive "$reader"; do
    pointer_to $((rest_x - 1)) $((rest_y - 1))
    rest_pointer
    sleep 0.05
  done
  wait "$reader" || fail "no frame from mutter's screen cast"
  convert -size "${output_width}x$output_height" -depth 8 "rgb:$frame" -crop "${3}x${4}+${1}+${2}" +repage "ppm:$5"
}

key_event() {
  remote Key "$1" "$2"
}

pointer_to() {
  remote Motion "$1" "$2"
}

# mutter's virtual pointer takes Linux button codes: BTN_LEFT 272 for X's
# button 1, BTN_MIDDLE 274 for 2.
button_event() {
  remote Button $((270 + 2 * $1)) "$2"
}

# Only the one output: the screen cast and the pointer of mutter-remote.py
# cover a single 1280x1024 output at scale 1.
backend_layouts() {
  :
}
