"""mutter's outputs as its clients see them, for tests/desktops/mutter, run with
Debian's /usr/bin/python3 (which has the gi module) on the desktop's session bus:

    python3 mutter-outputs.py

prints NAME X Y W H SCALE for each monitor, from mutter's own account of its
configuration (org.gnome.Mutter.DisplayConfig's GetCurrentState): the
connector's name, which xdg-output gives clients too, the logical monitor's
place and scale, and the size of the monitor's current mode in the layout's
coordinates. mutter lays monitors out in physical pixels (layout-mode 2, the
default) unless its scale-monitor-framebuffer feature is on, and then in
logical units (layout-mode 1), where a mode's size is divided by the scale.
"""

import sys

from gi.repository import Gio, GLib

LOGICAL_LAYOUT = 1

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
try:
    reply = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                          "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, None,
                          Gio.DBusCallFlags.NONE, -1, None)
except GLib.Error as error:
    sys.exit(f"mutter: no display configuration from mutter: {error.message}")
_serial, monitors, logical_monitors, properties = reply.unpack()

# The current mode's size of each monitor, by its connector.
modes = {}
for (connector, _vendor, _product, _serial), monitor_modes, _props in monitors:
    for _id, width, height, _refresh, _preferred_scale, _scales, mode_props in monitor_modes:
        if mode_props.get("is-current"):
            modes[connector] = (width, height)

logical = properties.get("layout-mode") == LOGICAL_LAYOUT
for x, y, scale, transform, _primary, members, _props in logical_monitors:
    for connector, _vendor, _product, _serial in members:
        if connector not in modes:
            sys.exit(f"mutter: monitor {connector} has no current mode")
        width, height = modes[connector]
        # Odd transforms turn the monitor by 90 or 270 degrees.
        if transform % 2:
            width, height = height, width
        if logical:
            width, height = round(width / scale), round(height / scale)
        print(f"{connector} {x} {y} {width} {height} {scale:g}")
if not logical_monitors:
    sys.exit("mutter: mutter has no monitors")
