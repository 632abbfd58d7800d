#!/usr/bin/env python3
"""Keyboard, pointer and picture of a headless mutter, for tests/desktops/mutter.

A headless mutter has no input devices and no screen of its own; it offers them
to other programs through its D-Bus interfaces org.gnome.Mutter.RemoteDesktop
(virtual keyboard and pointer) and org.gnome.Mutter.ScreenCast (the output as a
PipeWire video stream). mutter ends a remote desktop session as soon as the D-Bus
connection that made it goes, so this process runs as long as the desktop and
keeps one session, which the driver's commands use:

    mutter-remote.py STATE_DIR

It records a screen cast of the whole output with the session (absolute pointer
motion is given in a stream's coordinates, and the stream is what the driver
reads the picture from), writes the stream's PipeWire node id to
STATE_DIR/pipewire-node once all is set up, and then serves, as
org.sdltest.MutterRemote on object / of the same bus:

    Key(s keysym, b pressed)      press or release one key, by its X keysym name
    Motion(d x, d y)              move the pointer to x, y in output coordinates
    Button(u button, b pressed)   press or release a pointer button (Linux code)
"""

import ctypes
import sys

from gi.repository import Gio, GLib

WIDTH, HEIGHT = 1280, 1024

state = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
loop = GLib.MainLoop()


def call(service, path, interface, method, args=None):
    reply = bus.call_sync(service, path, interface, method, args, None, Gio.DBusCallFlags.NONE, -1, None)
    return reply.unpack() if reply else ()


def fail(message):
    print(f"mutter-remote: {message}", file=sys.stderr)
    sys.exit(1)


# X keysym names as mutter takes them (NotifyKeyboardKeysym), looked up by
# libxkbcommon, which mutter itself uses.
xkb = ctypes.CDLL("libxkbcommon.so.0")
xkb.xkb_keysym_from_name.restype = ctypes.c_uint32
xkb.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]

rd = "org.gnome.Mutter.RemoteDesktop"
sc = "org.gnome.Mutter.ScreenCast"
(rd_session,) = call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession")
session_id = call(rd, rd_session, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (rd + ".Session", "SessionId")))[0]
(sc_session,) = call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
                     GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)))
# The whole output, with the cursor drawn in (cursor-mode 1: embedded): mutter
# sends a frame when something on the output changes, and a move of the
# pointer, resting in a corner away from the window, is such a change.
(stream,) = call(sc, sc_session, sc + ".Session", "RecordArea",
                 GLib.Variant("(iiiia{sv})", (0, 0, WIDTH, HEIGHT, {"cursor-mode": GLib.Variant("u", 1)})))

node = None


def on_stream_added(_bus, _sender, _path, _interface, _signal, args):
    global node
    (node,) = args.unpack()
    loop.quit()


def on_closed(*_args):
    fail("mutter closed the remote desktop session")


bus.signal_subscribe(sc, sc + ".Stream", "PipeWireStreamAdded", stream, None, Gio.DBusSignalFlags.NONE,
                     on_stream_added)
bus.signal_subscribe(rd, rd + ".Session", "Closed", rd_session, None, Gio.DBusSignalFlags.NONE, on_closed)
# Starting the remote desktop session starts its screen cast too.
call(rd, rd_session, rd + ".Session", "Start")
timeout = GLib.timeout_add_seconds(20, lambda: fail("mutter made no PipeWire stream in 20 s"))
loop.run()
GLib.source_remove(timeout)


def notify(method, args):
    call(rd, rd_session, rd + ".Session", method, args)


def key(name, pressed):
    keysym = xkb.xkb_keysym_from_name(name.encode(), 0)
    if keysym == 0:
        raise ValueError(f"no keysym named {name}")
    notify("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, pressed)))


# The session's keyboard and pointer are new devices of mutter's seat. Their
# first events make mutter give the seat those capabilities, which Wayland
# clients bind when they see them; made here, before any client starts, no key
# of a command can arrive ahead of a client's keyboard.
key("Shift_L", True)
key("Shift_L", False)
notify("NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream, WIDTH - 1, HEIGHT - 1)))

interface = Gio.DBusNodeInfo.new_for_xml("""
<node><interface name="org.sdltest.MutterRemote">
  <method name="Key"><arg type="s" name="keysym"/><arg type="b" name="pressed"/></method>
  <method name="Motion"><arg type="d" name="x"/><arg type="d" name="y"/></method>
  <method name="Button"><arg type="u" name="button"/><arg type="b" name="pressed"/></method>
</interface></node>""").interfaces[0]


def on_call(_bus, _sender, _path, _interface, method, args, invocation):
    try:
        if method == "Key":
            key(*args.unpack())
        elif method == "Motion":
            notify("NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (stream, *args.unpack())))
        elif method == "Button":
            notify("NotifyPointerButton", GLib.Variant("(ib)", args.unpack()))
        invocation.return_value(None)
    except (GLib.Error, ValueError) as error:
        invocation.return_dbus_error("org.sdltest.MutterRemote.Failed", str(error))


bus.register_object("/", interface, on_call, None, None)
call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
     GLib.Variant("(su)", ("org.sdltest.MutterRemote", 4)))
with open(f"{state}/pipewire-node", "w", encoding="ascii") as file:
    print(node, file=file)
loop.run()
