# shellcheck shell=bash
# The program's window on an X display, for ./run and its check
# (tests/check_capture_during_setup.sh): found, read into a PNG file without
# ever grabbing the X server, and sent Escape, each step bounded in time.
# Whether a capture is the test picture is picture-verdict's to say
# (harness/picture_verdict.cpp).
#
# xwd asks the server for the window's image (GetImage) and nothing more: no
# server grab, no pointer grab, and a window that is gone makes it fail at
# once with BadWindow. ImageMagick's `import -window ID` grabs the server while
# it reads, and, when the window is gone (SDL replaces its window while it
# creates an OpenGL renderer), falls back to asking for a mouse click with the
# pointer and the server grabbed: every other client, the program among them,
# then waits for good.

# Seconds that one step (the read, or the conversion) may take.
capture_timeout=${capture_timeout:-10}

# capture_window WINDOW FILE.png
# Returns 0 once FILE.png holds the window's contents, 124 if a step did not
# end in time (it is killed), and another non-zero status if the window could
# not be read (for instance, it no longer exists).
capture_window() {
  local window=$1 png=$2 dump status=0
  dump=$(mktemp --suffix=.xwd)
  timeout -k 2 "$capture_timeout" xwd -silent -nobdrs -id "$window" -out "$dump" 2>/dev/null &&
    timeout -k 2 "$capture_timeout" convert "xwd:$dump" "png:$png" 2>/dev/null || status=$?
  rm -f "$dump"
  # timeout says 137 where it had to kill: that is a step that did not end too.
  [[ $status -eq 137 ]] && status=124
  return "$status"
}

# find_program_window: sets $window to the shown window titled exactly
# "SDL Test"; fails if there is none.
find_program_window() {
  window=$(timeout -k 2 5 xdotool search --onlyvisible --name '^SDL Test$' 2>/dev/null | head -n 1) || true
  [[ -n "$window" ]]
}

# press_escape WINDOW: gives WINDOW the keyboard focus and presses Escape in it.
press_escape() {
  timeout -k 2 10 xdotool windowfocus --sync "$1" key Escape
}
