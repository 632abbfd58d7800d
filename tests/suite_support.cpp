/*
 * Builds environments, starts the program, polls its window or output, sends it X input and judges
 * how it ends. Environments are plain lists of NAME=value entries that the caller puts into the
 * ChildOptions given to startProgram. RunningProgram adds a private X server to this: start() must
 * come before its waitForPicture(), whose Window the input methods then take. The waits poll
 * against a steady-clock deadline and stop early once the program has exited. Those that return a
 * result leave it to the caller to act on, while the expect functions record test failures
 * themselves.
 */
#include "suite_support.hpp"

#include "xdnd_source.hpp"

#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

using namespace std::chrono_literals;

// Messages go into the pattern unescaped, so they are regular expressions themselves and a literal
// dot or bracket needs a backslash. Each line must end in a newline, and no messages give an empty
// pattern.
std::string logLines(std::initializer_list<std::string> messages)
{
    static const std::string header = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    std::string pattern;
    for (const std::string& message : messages) {
        pattern += header + message + "\n";
    }
    return pattern;
}

// Filled in at start-up, before main; the initializer of a global in another source file may run
// earlier and find it empty.
const std::string progressLines = logLines({"Creating window", "Creating renderer", "Starting run loop"});

std::vector<std::string> preloading(std::vector<std::string> environment, const std::string& library)
{
    environment.push_back("LD_PRELOAD=" + library);
    // The library intercepts nothing that the sanitizer runtime does.
    for (std::string& entry : environment) {
        // Only an entry already present is extended, with a colon as the separator:
        // "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:verify_asan_link_order=0". Without one,
        // nothing is added.
        if (entry.starts_with("ASAN_OPTIONS=")) {
            entry += ":verify_asan_link_order=0";
        }
    }
    return environment;
}

std::vector<std::string> RunningProgram::environment(bool withDisplay) const
{
    std::vector<std::string> entries{systemPathEntry, "XDG_RUNTIME_DIR=" + runtimeDir_,
                                     bus_.environmentEntry()};
    // A sanitizer build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        // A variable that is unset here stays unset for the program, rather than being passed as
        // empty.
        if (const char* value = std::getenv(name)) {
            entries.push_back(std::string(name) + "=" + value);
        }
    }
    if (withDisplay) {
        const std::vector<std::string> client = server_.clientEnvironment();
        entries.insert(entries.end(), client.begin(), client.end());
    }
    return entries;
}

std::vector<std::string> desktopClientEnvironment(const DesktopDriver& desktop, const DesktopPath& path)
{
    std::vector<std::string> entries = desktop.clientEnvironment(path);
    entries.emplace_back(systemPathEntry);
    return entries;
}

void saveCapture(const DesktopDriver& desktop, const std::string& name, bool withDecorations)
{
    const char* folder = std::getenv("SDL_TEST_CAPTURE_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    std::filesystem::create_directories(folder);
    const std::string file = std::string(folder) + "/" + name + ".ppm";
    // A failed frame capture falls through to the client-area copy below.
    if (withDecorations && desktop.captureFrame(file)) {
        return;
    }
    // If there has been no capture yet, nothing is saved; copy_file would throw on the absent
    // source.
    if (std::filesystem::exists(desktop.lastCaptureFile())) {
        std::filesystem::copy_file(desktop.lastCaptureFile(), file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

std::unique_ptr<ChildProcess> startProgram(const ChildOptions& options, std::vector<std::string> wrapper)
{
    // An empty wrapper leaves the program as the whole command; {"tool", "-x"} runs tool -x
    // PROGRAM.
    wrapper.emplace_back(SDL_TEST_EXECUTABLE);
    return std::make_unique<ChildProcess>(wrapper, options);
}

PictureSeen pollForPicture(ProgramScreen& screen, ChildProcess& program, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    PictureSeen seen;
    // Stays as the reason if no window is ever captured; after that, the text of the latest
    // capture replaces it, even if the window later disappears.
    seen.differences = "no shown window titled \"SDL Test\"";
    // The deadline is checked before each capture, so a timeout of zero captures nothing.
    while (std::chrono::steady_clock::now() < deadline && !program.hasExited()) {
        if (const std::optional<ShownWindow> window = screen.captureProgramWindow()) {
            seen.videoPath = window->videoPath;
            seen.differences =
                differencesFromTestPicture(window->image.pixels, window->image.width, window->image.height);
            if (seen.differences.empty()) {
                seen.matches = true;
                return seen;
            }
        }
        std::this_thread::sleep_for(screen.pollInterval());
    }
    return seen;
}

PictureSeen waitForPicture(ProgramScreen& screen, ChildProcess& program, std::chrono::seconds timeout,
                           const std::string& when)
{
    PictureSeen seen = pollForPicture(screen, program, timeout);
    if (!seen.matches) {
        ADD_FAILURE() << "the test picture did not show " << when << ": " << seen.differences << "\nstderr:\n"
                      << program.error();
    }
    return seen;
}

ChildProcess& RunningProgram::start(const ChildOptions& options, std::vector<std::string> wrapper)
{
    // A second start replaces the earlier ChildProcess, so references returned before are no
    // longer valid.
    program_ = startProgram(options, std::move(wrapper));
    return *program_;
}

Window RunningProgram::waitForPicture(std::chrono::seconds timeout)
{
    // The :: is needed because this method hides the free function of the same name. Returns 0,
    // which is no valid window, on failure.
    return ::waitForPicture(server_, *program_, timeout).matches ? server_.shownWindow() : 0;
}

bool RunningProgram::picturePresentedAgain(Window window)
{
    const GC gc = XCreateGC(display(), window, 0, nullptr);
    XSetForeground(display(), gc, BlackPixel(display(), DefaultScreen(display())));
    XFillRectangle(display(), window, gc, 0, 0, pictureWidth, pictureHeight);
    XFreeGC(display(), gc);
    // The server must have painted the black before polling begins, or the old picture could pass
    // for a new frame.
    XSync(display(), False);
    return waitForPicture(5s) == window;
}

void RunningProgram::focus(Window window) const
{
    XSetInputFocus(display(), window, RevertToPointerRoot, CurrentTime);
    XSync(display(), False);
}

void RunningProgram::typeKey(KeySym key, const std::vector<KeySym>& modifiers) const
{
    // Modifiers go down before the key and come up after it. Keycodes carry no Shift state, so a
    // symbol typed with Shift needs Shift among the modifiers. The server delivers these events to
    // the focused window, so focus() comes first.
    for (const KeySym modifier : modifiers) {
        XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), modifier), True, CurrentTime);
    }
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), key), True, CurrentTime);
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), key), False, CurrentTime);
    for (const KeySym modifier : modifiers) {
        XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), modifier), False, CurrentTime);
    }
    XSync(display(), False);
}

void RunningProgram::sendKeyEvent(Window window, int type, KeySym key) const
{
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display();
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display());
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display(), key);
    // Goes to the named window whatever has the focus, and arrives marked as sent by a client,
    // unlike the XTest keys.
    XSendEvent(display(), window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    XSync(display(), False);
}

void RunningProgram::requestClose(Window window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window.
    XSendEvent(display(), window, False, NoEventMask, &event);
    XSync(display(), False);
}

void RunningProgram::dropFilesAndText(Window window) const
{
    // SDL makes one drop-file event per line of the list and one drop-text
    // event per line of the text, each carrying a copy that the program owns.
    EXPECT_TRUE(
        dropOnWindow(display(), window, "text/uri-list",
                     "file:///tmp/first.txt\r\nfile:///tmp/with%20space.png\r\nfile:///tmp/third\r\n"));
    EXPECT_TRUE(dropOnWindow(display(), window, "text/plain", "dropped text\r\nsecond line"));
}

bool waitForBanner(ChildProcess& program, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (program.output().empty() && !program.hasExited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // The first output ends the wait and must be exactly the banner, without a newline.
    return program.output() == "starting up" && !program.hasExited();
}

bool waitForLogLine(ChildProcess& program, const std::string& text, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto logged = [&] { return program.error().find(text) != std::string::npos; };
    while (!logged() && !program.hasExited() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Looks once more after the loop, so text that arrived during the last sleep counts. A program
    // that logged the text and then exited still gives false.
    return logged() && !program.hasExited();
}

void expectExitStatusZero(ChildProcess& program, std::chrono::seconds timeout)
{
    const std::optional<int> status = program.waitForExit(timeout);
    // Leaves only this function; expectNormalEnd still goes on to check the output.
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(status), "exit status 0") << program.error();
}

void expectNormalEnd(ChildProcess& program, std::chrono::seconds timeout)
{
    expectExitStatusZero(program, timeout);
    EXPECT_EQ(program.output(), "starting up");
    // regex_match must cover the whole of stderr, so one extra line, such as a warning, fails the
    // case.
    EXPECT_TRUE(std::regex_match(program.error(), std::regex(progressLines))) << program.error();
}
