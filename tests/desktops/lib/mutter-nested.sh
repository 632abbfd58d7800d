# shellcheck shell=bash
# Its variables are those of lib/driver.sh and tests/desktops/mutter.
# shellcheck disable=SC2154
# mutter's nested backend, for mutter before 49 (tests/desktops/mutter
# sources it; its header lists what a backend defines).
#
# `mutter --nested` in a private Xvfb: its single 1280x1024 output is one
# window on that Xvfb, at 0,0 and scale 1, so output coordinates are Xvfb
# coordinates. What the desktop shows, native Wayland and Xwayland windows
# alike, is read back from the Xvfb, and the Xvfb's keyboard and pointer are
# the desktop's.

backend_start() {
  local scales=$output_scale
  start_xvfb
  ((output_count == 1)) || scales=$(printf "$output_scale,%.0s" $(seq 2 "$output_count"))$output_scale
  # The nested outputs take their modes from MUTTER_DEBUG_DUMMY_MODE_SPECS
  # (the first is the current one; the others, of other refresh rates, are
  # there for `output mode`), their number and scales from
  # MUTTER_DEBUG_NUM_DUMMY_MONITORS and MUTTER_DEBUG_DUMMY_MONITOR_SCALES;
  # mutter lays them out side by side.
  local size=$((output_width * output_scale))x$((output_height * output_scale))
  start_mutter DISPLAY="$xvfb_display" \
    MUTTER_DEBUG_DUMMY_MODE_SPECS="$size@60:$size@30:$size@120:$size@144" \
    MUTTER_DEBUG_NUM_DUMMY_MONITORS="$output_count" MUTTER_DEBUG_DUMMY_MONITOR_SCALES="$scales" --nested
}

backend_layouts() {
  printf '%s\n' two-outputs scale-2
}

# The Xvfb's screen starts black; mutter's background is not.
painted() {
  [[ $(on_xvfb import -window root -crop "1x1+$((output_width - 1))+0" -format '%[fx:maxima>0]' info: 2>/dev/null) == 1 ]]
}

backend_ready() {
  wait_until "$start_timeout" "mutter to paint its output" painted
}

grab() {
  grab_xvfb "$@"
}

# xdotool returns once the X server has taken the event, and mutter reads it
# from there.
key_event() {
  if [[ $2 == true ]]; then on_xvfb xdotool keydown "$1"; else on_xvfb xdotool keyup "$1"; fi
}

pointer_to() {
  on_xvfb xdotool mousemove "$1" "$2"
}

button_event() {
  if [[ $2 == true ]]; then on_xvfb xdotool mousedown "$1"; else on_xvfb xdotool mouseup "$1"; fi
}
