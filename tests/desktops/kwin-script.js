// KWin's side of tests/desktops/kwin, run in KWin as a script by kwin-dbus.py,
// which puts two constants before it, replyTo (its own D-Bus name) and title
// (the window's), and one call of a command below after it. A command answers
// with reply(). For KWin 5.27 and 6.

// A script cannot return a value over D-Bus, so it calls kwin-dbus.py back.
function reply(value) {
    callDBus(replyTo, "/", "org.sdltest.Reply", "Reply", JSON.stringify(value));
}

// KWin 6 renamed clients to windows: windowList() and activeWindow were
// clientList() and activeClient in KWin 5.
function activate(w) {
    if (workspace.activeWindow !== undefined) workspace.activeWindow = w;
    else workspace.activeClient = w;
}

// Activates window w and calls f once it is active: an X11 window becomes
// active only when Xwayland reports the focus change back.
function whenActive(w, f) {
    let called = false;
    const once = () => {
        if (w.active && !called) {
            called = true;
            f();
        }
    };
    w.activeChanged.connect(once);
    if (!w.active) activate(w);
    once();
}

// The window titled exactly title; a minimised one only if asked.
function sdlWindow(evenMinimised) {
    const windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
    for (const w of windows)
        if (w.caption === title && !w.deleted && (evenMinimised || !w.minimized)) return w;
    return null;
}

// ---- commands

// The video path of the shown window, as KWin's own class of it, "" if it
// is not shown: "KWin::X11Window(0x...)" (KWin 6) or
// "KWin::XwaylandWindow(0x...)" (5.27) for an X client,
// "KWin::XdgToplevelWindow(0x...)" for a native Wayland one.
function videoPath() {
    const w = sdlWindow(false);
    reply(w === null ? "" : String(w));
}

// "X Y W H" of the shown window's frame, which is its client area (KWin
// draws no decorations here), or "" if it is not shown.
function frame() {
    const w = sdlWindow(false);
    if (w === null) reply("");
    else {
        const g = w.frameGeometry;
        reply([g.x, g.y, g.width, g.height].join(" "));
    }
}

// Activates the shown window and answers true once it is active; false if
// it is not shown.
function focus() {
    const w = sdlWindow(false);
    if (w === null) reply(false);
    else whenActive(w, () => reply(true));
}

// Starts KWin's "Resize Window" action (Alt+F8) on the active window, which
// puts the pointer on its bottom-right corner and lets it drag that corner.
// Answers where the pointer must go for a width x height frame, "fixed" if
// KWin started no resize (it does not for a fixed-size window), or "none" if
// the window is not shown.
function startResize(width, height) {
    const w = sdlWindow(false);
    if (w === null) reply("none");
    else
        whenActive(w, () => {
            workspace.slotWindowResize();
            reply(w.resize ? w.frameGeometry.x + width + " " + (w.frameGeometry.y + height) : "fixed");
        });
}

// KWin's close request: xdg_toplevel.close, or WM_DELETE_WINDOW. These three
// answer whether there is a window, shown or minimised.
function closeWindow() {
    const w = sdlWindow(true);
    if (w !== null) w.closeWindow();
    reply(w !== null);
}

function minimiseWindow() {
    const w = sdlWindow(true);
    if (w !== null) w.minimized = true;
    reply(w !== null);
}

function restoreWindow() {
    const w = sdlWindow(true);
    if (w !== null) {
        w.minimized = false;
        activate(w);
    }
    reply(w !== null);
}
