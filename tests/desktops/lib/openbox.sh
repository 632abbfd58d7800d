# shellcheck shell=bash
# Its variables are those of lib/driver.sh.
# shellcheck disable=SC2154
# Openbox as the window manager of a driver on lib/x11.sh: tests/desktops/openbox,
# and the remote displays that show a desktop of it (xephyr, xvnc, x11vnc).
# Sourced after lib/x11.sh; defines wm_packages and wm_start.

wm_packages() {
  echo openbox
}

# Openbox names its check window on the root early in its start, before it
# reads its menu and theme and before it takes the windows that are already
# there. A window mapped in between is never managed: its MapRequest is lost,
# and SDL, which waits for the MapNotify after mapping a window, waits for
# ever. That gap is wide on a cold system (a fresh one, say). So the desktop is
# ready only once Openbox has finished its start, when it runs the --startup
# command: that writes a line to the fifo that spawn_announcing reads. Openbox
# holds the fifo's write end on its descriptor 3 (its own children do not
# get it), so the read ends as soon as Openbox dies first.
wm_start() {
  spawn_announcing wm openbox --sm-disable --startup "sh -c 'echo started >$state/wm.fifo'"
  [[ $announced == started ]] || fail "Openbox did not finish starting: $(tail -n 5 "$state/wm.log")"
  watch wm
  wait_until "$start_timeout" "Openbox to manage" wm_check
}
