"""KWin's D-Bus side of tests/desktops/kwin, run with Debian's /usr/bin/python3
(which has the dbus and gi modules) on the desktop's session bus:

    python3 kwin-dbus.py script STATE_DIR TITLE CALL
        loads kwin-script.js into KWin as a script that runs CALL (one of its
        commands, such as "frame()") for the window titled TITLE, and prints
        the value the command replies: a string as it is, any other value as
        JSON; fails after 10 s without one
    python3 kwin-dbus.py compositing
        prints KWin's compositing type, or fails if KWin is not compositing
"""

import json
import os
import sys
import tempfile

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()


def kwin(path, interface):
    return dbus.Interface(bus.get_object("org.kde.KWin", path), interface)


def script(state, title, call):
    # The script calls back the one method that this connection exports.
    loop, answer = GLib.MainLoop(), []

    class Reply(dbus.service.Object):
        @dbus.service.method("org.sdltest.Reply", in_signature="s")
        def Reply(self, text):
            answer.append(text)
            loop.quit()

    Reply(bus, "/")
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "kwin-script.js"), encoding="utf-8") as file:
        functions = file.read()
    with tempfile.NamedTemporaryFile("w", suffix=".js", dir=state, delete=False) as file:
        file.write(f"const replyTo = {json.dumps(bus.get_unique_name())};\n"
                   f"const title = {json.dumps(title)};\n{functions}\n{call};\n")
    plugin = f"sdltest-{os.getpid()}"
    scripting = kwin("/Scripting", "org.kde.kwin.Scripting")
    try:
        # loadScript is overloaded, so the signature must be given.
        number = scripting.loadScript(file.name, plugin, signature="ss")
        if number < 0:
            sys.exit("kwin: KWin refused the script")
        # KWin 6 puts a loaded script at /Scripting/ScriptN, KWin 5 at /N.
        nodes = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting", introspect=False),
                               "org.freedesktop.DBus.Introspectable").Introspect()
        path = f"/Scripting/Script{number}" if f'<node name="Script{number}"/>' in nodes else f"/{number}"
        kwin(path, "org.kde.kwin.Script").run()
        GLib.timeout_add_seconds(10, loop.quit)
        loop.run()
    finally:
        scripting.unloadScript(plugin)
        os.unlink(file.name)
    if not answer:
        sys.exit("kwin: the KWin script gave no answer")
    value = json.loads(answer[0])
    print(value if isinstance(value, str) else json.dumps(value))


def compositing():
    properties = kwin("/Compositor", "org.freedesktop.DBus.Properties")
    if not properties.Get("org.kde.kwin.Compositing", "active"):
        sys.exit("kwin: KWin is not compositing")
    print(properties.Get("org.kde.kwin.Compositing", "compositingType"))


if sys.argv[1:2] == ["script"] and len(sys.argv) == 5:
    script(*sys.argv[2:])
elif sys.argv[1:] == ["compositing"]:
    compositing()
else:
    sys.exit("usage: kwin-dbus.py script STATE_DIR TITLE CALL | compositing")
