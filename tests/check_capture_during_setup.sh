#!/usr/bin/env bash
# Reads the program's windows with ./run's capture (scripts/lib/window.sh) over
# and over from the program's start, on a private Xvfb: every 800×600 window
# it creates, also the one that SDL replaces while it creates an OpenGL
# renderer, until the picture shows. The program must still reach its run
# loop, show the picture and end on Escape with status 0, and every capture
# must end within its bound. A capture that grabs the X server, as
# ImageMagick's `import -window` does, hangs on the replaced window with the
# server grabbed, and the program waits behind it.
# picture-verdict judges the captures and headless-session starts the Xvfb
# and the bus, as in ./run.
#   check_capture_during_setup.sh PROGRAM SOURCE_FOLDER PICTURE_VERDICT HEADLESS_SESSION
set -euo pipefail
program=$1 source=$2 picture_verdict=$3 headless_session=$4
# shellcheck source=scripts/lib/session.sh
source "$source/scripts/lib/session.sh"
# shellcheck source=scripts/lib/window.sh
source "$source/scripts/lib/window.sh"

work=$(mktemp -d)
program_pid=
xev_pid=
cleanup() {
  [[ -n "$program_pid" ]] && { stop_child "$program_pid" 5 sdl-test || true; }
  [[ -n "$xev_pid" ]] && { stop_child "$xev_pid" 5 xev || true; }
  stop_session || true
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The X server, the runtime folder and the session bus are this test's own.
unset WAYLAND_DISPLAY
start_session "$headless_session" "$work/session.env" "$work/session.log" ||
  { echo "FAIL: $process_failure" >&2; exit 1; }

# xev reports each window created on the screen. It is listening once it
# reports a change of a root window property that is made after it started.
xev -root -event substructure -event property >"$work/events" 2>/dev/null &
xev_pid=$!
xev_listening() {
  timeout -k 2 5 xprop -root -f SDL_TEST_PROBE 8s -set SDL_TEST_PROBE ready &&
    grep -q 'SDL_TEST_PROBE' "$work/events"
}
wait_until 10 "xev to listen" xev_listening || { echo "FAIL: xev did not start listening within 10 s" >&2; exit 1; }

# The session's environment, a bare PATH and the OpenGL renderer; of this
# test's own environment, only the sanitizers' options.
mapfile -t environment <"$work/session.env"
environment+=(PATH=/usr/bin:/bin SDL_RENDER_DRIVER=opengl)
for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
  [[ -n "${!name:-}" ]] && environment+=("$name=${!name}")
done
env -i "${environment[@]}" "$program" >"$work/stdout" 2>"$work/stderr" &
program_pid=$!

started() { grep -q 'Starting run loop' "$work/stderr"; }
# The 800×600 windows created so far, oldest first, gone ones included.
program_windows() {
  sed -n 's/^ *parent 0x[0-9a-f]*, window \(0x[0-9a-f]*\), ([-0-9]*,[-0-9]*), width 800, height 600$/\1/p' \
    "$work/events"
}

# Round after round, each window the program has created is captured, until
# a capture made after the set-up shows the picture. How many of them land
# in the set-up is up to the machine's pace (nearly always some, now and then
# none); the replaced window is captured in every round, also after it is
# gone.
captures=0 during_setup=0 shown=no hung=
deadline=$((SECONDS + 60))
while [[ $shown == no && -z "$hung" ]] && ((SECONDS < deadline)) && still_running "$program_pid"; do
  set_up=no
  started && set_up=yes
  mapfile -t windows < <(program_windows)
  [[ ${#windows[@]} -eq 0 ]] && sleep 0.02
  for window in "${windows[@]}"; do
    captures=$((captures + 1))
    [[ $set_up == no ]] && during_setup=$((during_setup + 1))
    capture_window "$window" "$work/capture.png" && status=0 || status=$?
    if [[ $status -eq 124 ]]; then
      hung=$window
      break
    fi
    [[ $status -eq 0 && $set_up == yes ]] && "$picture_verdict" "$work/capture.png" >/dev/null 2>&1 && shown=yes
  done
done
echo "windows created: $(program_windows | tr '\n' ' ')"
echo "captures: $captures, $during_setup of them before \"Starting run loop\""

[[ -n "$hung" ]] && fail "a capture of window $hung did not end within $capture_timeout s"
started || fail "sdl-test did not log \"Starting run loop\""
[[ $shown == yes ]] || fail "no capture showed the test picture"

# Escape, pressed in the window that is shown, ends the program.
window=
if still_running "$program_pid" && wait_until 10 "the window" find_program_window; then
  press_escape "$window" || fail "pressing Escape failed"
fi
if wait_until 10 "sdl-test to end" has_ended "$program_pid"; then
  wait "$program_pid" && status=0 || status=$?
  program_pid=
  [[ $status -eq 0 ]] || fail "sdl-test exited with status $status"
else
  fail "sdl-test did not end within 10 s of Escape"
fi

if [[ $failed -ne 0 ]]; then
  echo "sdl-test's stderr:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
echo "ok: the picture showed, and Escape ended sdl-test with status 0"
