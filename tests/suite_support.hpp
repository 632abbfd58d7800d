#pragma once

// What the suites share: starting the built program, waiting for its picture
// on a screen (a private Xvfb or a desktop), checking its output and how it
// ends, and RunningProgram, the fixture of the cases on a private Xvfb.

// GoogleTest before Xlib, whose macros (None, Bool, Status) clash with it.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "desktop_driver.hpp"
#include "expected_picture.hpp"
#include "screen.hpp"
#include "session_bus.hpp"
#include "spawn.hpp"
#include "temporary_folder.hpp"
#include "xvfb.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// A regular expression for log lines with the given messages, in order.
std::string logLines(std::initializer_list<std::string> messages);

// The three progress lines of a successful start.
extern const std::string progressLines;

// `environment` with `library` preloaded into the program (LD_PRELOAD); in a
// sanitizer build, with the runtime told that the library comes before it.
std::vector<std::string> preloading(std::vector<std::string> environment, const std::string& library);

// The environment of a program on `desktop` through `path`, as its session
// gives it: the desktop's client entries, the path's, and a plain PATH.
std::vector<std::string> desktopClientEnvironment(const DesktopDriver& desktop, const DesktopPath& path);

// Where SDL_TEST_CAPTURE_DIR names a folder, saves the window there as
// NAME.ppm, as `desktop` showed it: with its decorations where asked and the
// driver can capture those, else its last capture of the client area.
void saveCapture(const DesktopDriver& desktop, const std::string& name, bool withDecorations);

// Starts the built program, or `wrapper` with the program's path as its last argument.
std::unique_ptr<ChildProcess> startProgram(const ChildOptions& options,
                                           std::vector<std::string> wrapper = {});

// What a poll of a screen saw last.
struct PictureSeen {
    bool matches = false;    // the window showed the test picture
    std::string videoPath;   // how the window reached the screen; empty if none was seen
    std::string differences; // how the last capture differed from the test picture
};

// Polls `screen` until it shows the program's window with the test picture,
// while the program runs, for at most `timeout`.
PictureSeen pollForPicture(ProgramScreen& screen, ChildProcess& program, std::chrono::seconds timeout);
// The same, and a failure, naming `when`, if the picture did not show.
PictureSeen waitForPicture(ProgramScreen& screen, ChildProcess& program, std::chrono::seconds timeout,
                           const std::string& when = "after start");

// Waits until the program has written its banner; false if it did not
// within `timeout` or ended first.
bool waitForBanner(ChildProcess& program, std::chrono::seconds timeout = std::chrono::seconds(10));
// Waits until the program has logged `text`; false if it did not within
// `timeout` or ended first.
bool waitForLogLine(ChildProcess& program, const std::string& text,
                    std::chrono::seconds timeout = std::chrono::seconds(15));

// Waits for the program's end and expects status 0; for runs whose output is not captured.
void expectExitStatusZero(ChildProcess& program, std::chrono::seconds timeout = std::chrono::seconds(15));
// The same, and the banner and the progress lines as the only output.
void expectNormalEnd(ChildProcess& program, std::chrono::seconds timeout = std::chrono::seconds(15));

// Runs the built program on its own Xvfb and drives it as a user would.
class RunningProgram : public testing::Test {
protected:
    // A clean environment, as a desktop session gives its programs: the
    // test's own display, runtime folder and session bus, and nothing else
    // of ours.
    std::vector<std::string> environment(bool withDisplay = true) const;

    // Starts the program, or `wrapper` with the program's path as its last argument.
    ChildProcess& start(const ChildOptions& options, std::vector<std::string> wrapper = {});
    ChildProcess& start() { return start({environment()}); }

    // Waits until the program's window is up and shows the test picture.
    Window waitForPicture(std::chrono::seconds timeout = std::chrono::seconds(30));

    // The window's contents as the X server holds them.
    std::vector<Rgb> capture(Window window) const { return server_.captureWindow(window).pixels; }

    // Paints over the window from this client and waits for the program's
    // next frames to bring the picture back: proof that it still presents.
    bool picturePresentedAgain(Window window);

    void focus(Window window) const;
    // Presses and releases a key through XTest, as a keyboard would, with
    // the given modifier keys held.
    void typeKey(KeySym key, const std::vector<KeySym>& modifiers = {}) const;
    // Sends a single key event straight to the window, as another client could.
    void sendKeyEvent(Window window, int type, KeySym key) const;
    // What a window manager sends when the user closes the window.
    void requestClose(Window window) const;
    // Drops a list of files, then a text, on the window from another client.
    void dropFilesAndText(Window window) const;

    Display* display() const { return server_.connection(); }

    Xvfb server_;
    TemporaryFolder runtime_{"sdl-test"};
    const std::string runtimeDir_ = runtime_.path();
    SessionBus bus_{runtimeDir_};
    std::unique_ptr<ChildProcess> program_;
};
