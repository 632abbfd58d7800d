"""mutter's outputs as its clients see them, and changes to them, for
tests/desktops/mutter, run with Debian's /usr/bin/python3 (which has the gi
module) on the desktop's session bus:

    python3 mutter-outputs.py
    python3 mutter-outputs.py remove NAME | mode NAME RATE | scale NAME FACTOR

The first prints NAME X Y W H SCALE for each monitor, from mutter's own
account of its configuration (org.gnome.Mutter.DisplayConfig's
GetCurrentState): the connector's name, which xdg-output gives clients too,
the logical monitor's place and scale, and the size of the monitor's current
mode in the layout's coordinates. mutter lays monitors out in physical pixels
(layout-mode 2, the default) unless its scale-monitor-framebuffer feature is
on, and then in logical units (layout-mode 1), where a mode's size is divided
by the scale.

The others apply a changed configuration as GNOME's display settings do
(ApplyMonitorsConfig, temporary): without the monitor NAME, with the mode of
NAME's size at RATE Hz, or with NAME at scale FACTOR; the monitors left are
laid out side by side from 0,0. mutter changes only among the monitors,
modes and scales that it lists: where it has no such mode or scale, this
exits with status 3.
"""

import sys

from gi.repository import Gio, GLib

LOGICAL_LAYOUT = 1
TEMPORARY = 1
CANNOT = 3

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def display_config(method, arguments=None):
    try:
        reply = bus.call_sync("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                              "org.gnome.Mutter.DisplayConfig", method, arguments, None,
                              Gio.DBusCallFlags.NONE, -1, None)
    except GLib.Error as error:
        sys.exit(f"mutter: {method}: {error.message}")
    return reply.unpack()


def cannot(message):
    print(f"mutter: {message}", file=sys.stderr)
    sys.exit(CANNOT)


serial, monitors, logical_monitors, properties = display_config("GetCurrentState")
logical = properties.get("layout-mode") == LOGICAL_LAYOUT

# Each monitor's modes (id, width, height, refresh, scales), and its current one.
modes = {}
current = {}
for (connector, _vendor, _product, _serial), monitor_modes, _props in monitors:
    modes[connector] = [(mode_id, width, height, refresh, scales)
                        for mode_id, width, height, refresh, _preferred_scale, scales, _mode_props in monitor_modes]
    for mode_id, width, height, refresh, _preferred_scale, scales, mode_props in monitor_modes:
        if mode_props.get("is-current"):
            current[connector] = (mode_id, width, height, refresh, scales)
if not logical_monitors:
    sys.exit("mutter: mutter has no monitors")


def list_outputs():
    for x, y, scale, transform, _primary, members, _props in logical_monitors:
        for connector, _vendor, _product, _serial in members:
            if connector not in current:
                sys.exit(f"mutter: monitor {connector} has no current mode")
            _mode_id, width, height, _refresh, _scales = current[connector]
            # Odd transforms turn the monitor by 90 or 270 degrees.
            if transform % 2:
                width, height = height, width
            if logical:
                width, height = round(width / scale), round(height / scale)
            print(f"{connector} {x} {y} {width} {height} {scale:g}")


def apply(removed=None, mode_ids=None, scales=None):
    mode_ids = mode_ids or {}
    scales = scales or {}
    layout = []
    x = 0
    for _x, _y, scale, transform, primary, members, _props in sorted(logical_monitors, key=lambda m: (m[0], m[1])):
        connector = members[0][0]
        if connector == removed:
            continue
        scale = scales.get(connector, scale)
        mode_id = mode_ids.get(connector, current[connector][0])
        width = next(width for id_, width, _height, _refresh, _scales in modes[connector] if id_ == mode_id)
        layout.append([x, 0, scale, transform, primary, [(connector, mode_id, {})]])
        x += round(width / scale) if logical else width
    if not layout:
        cannot("the last monitor cannot go")
    if not any(monitor[4] for monitor in layout):
        layout[0][4] = True
    display_config("ApplyMonitorsConfig", GLib.Variant(
        "(uua(iiduba(ssa{sv}))a{sv})", (serial, TEMPORARY, [tuple(monitor) for monitor in layout], {})))


def main(arguments):
    if not arguments:
        list_outputs()
        return
    action, name = arguments[0], arguments[1]
    if name not in current:
        sys.exit(f"mutter: no monitor {name}")
    _mode_id, width, height, _refresh, offered_scales = current[name]
    if action == "remove":
        apply(removed=name)
    elif action == "mode":
        rate = float(arguments[2])
        matching = [id_ for id_, w, h, refresh, _scales in modes[name]
                    if (w, h) == (width, height) and abs(refresh - rate) < 0.5]
        if not matching:
            cannot(f"{name} has no {width}x{height} mode at {arguments[2]} Hz")
        apply(mode_ids={name: matching[0]})
    elif action == "scale":
        factor = float(arguments[2])
        matching = [scale for scale in offered_scales if abs(scale - factor) < 0.01]
        if not matching:
            cannot(f"{name} offers no scale {arguments[2]} at {width}x{height}")
        apply(scales={name: matching[0]})
    else:
        sys.exit(f"mutter: unknown output change {action}")


main(sys.argv[1:])
