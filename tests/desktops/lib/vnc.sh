# shellcheck shell=bash
# Its variables are those of lib/driver.sh.
# shellcheck disable=SC2154
# A desktop seen through a VNC viewer (the xvnc and x11vnc drivers), on top
# of lib/x11.sh: the pictures are the frames that a viewer receives and the
# keys are a viewer's, both through the RFB protocol (vnc-client.py) on
# 127.0.0.1. The driver's x_server_start writes the server's port to
# $state/vnc.port. Debian's own snapshot tool, vncsnapshot, writes JPEG only,
# whose loss the exact check of the picture cannot take.

vnc_packages() {
  echo python3 libx11-6
}

vnc_client() {
  python3 "$driver_dir/vnc-client.py" "$(<"$state/vnc.port")" "$@"
}

grab_screen() {
  vnc_client capture "$@"
}

press_key() {
  vnc_client key "$1"
}
