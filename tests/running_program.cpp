/*
 * Runs the built program on a private display, bus and runtime directory, and acts as its user and
 * observer. SetUp makes the directory and the bus, start launches the program with an environment
 * built from them, and waitForPicture polls the screen until the window shows the exact picture.
 * Input then goes in through the fixture's own X connection, mostly to the window that
 * waitForPicture returned. The functions at the end judge how the program ended, from its wait
 * status and its two output streams.
 */
#include "running_program.hpp"

#include "xdnd_source.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An untitled window gives an empty string. Xlib allocates the name, so it is copied and then
// freed with XFree.
std::string windowName(Display* display, Window window)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) {
        return {};
    }
    std::string result(name);
    XFree(name);
    return result;
}

// The viewable top-level window with the given title, or 0.
Window findViewableWindow(Display* display, const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    // Looks only at the root's direct children, so it relies on no window manager having put the
    // window inside a frame.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && windowName(display, children[i]) == title) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::vector<Rgb> captureImage(Display* display, Window window)
{
    XImage* image = XGetImage(display, window, 0, 0, pictureWidth, pictureHeight, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    std::vector<Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(pictureWidth) * pictureHeight);
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts expect 8 bits per channel with red on top: 0xC08040 gives 0xC0, 0x80 and
            // 0x40.
            pixels.push_back({static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
                              static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
                              static_cast<std::uint8_t>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return pixels;
}

} // namespace

// Builds one pattern line per message, each with a time stamp in front and a newline behind.
// Messages go in as regular expressions, unescaped, so a special character in one acts as such.
std::string logLines(std::initializer_list<std::string> messages)
{
    static const std::string header = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    std::string pattern;
    for (const std::string& message : messages) {
        pattern += header + message + "\n";
    }
    return pattern;
}

const std::string progressLines = logLines({"Creating window", "Creating renderer", "Starting run loop"});

// Takes the raw status from wait, not an exit code: on Linux 256 reads as "exit status 1" and 15
// as "killed by signal 15".
std::string describe(const std::optional<int>& status)
{
    if (!status) {
        return "still running";
    }
    const int value = status.value();
    if (WIFEXITED(value)) {
        return "exit status " + std::to_string(WEXITSTATUS(value));
    }
    if (WIFSIGNALED(value)) {
        return "killed by signal " + std::to_string(WTERMSIG(value));
    }
    return "wait status " + std::to_string(value);
}

void RunningProgram::SetUp()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sdl-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the writable buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtimeDir_ = pattern;
    bus_.emplace(runtimeDir_);
}

void RunningProgram::TearDown()
{
    // Undone in reverse order: the program uses the bus and the directory, and the bus was given
    // the directory.
    program_.reset();
    bus_.reset();
    std::filesystem::remove_all(runtimeDir_);
}

std::vector<std::string> RunningProgram::environment(bool withDisplay) const
{
    // A fixed list rather than the tester's own environment, so that settings such as
    // SDL_VIDEODRIVER do not leak in. It needs the bus, so SetUp must have run.
    std::vector<std::string> entries{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtimeDir_,
                                     bus_->environmentEntry()};
    // A sanitizer build's settings reach the program too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            entries.push_back(std::string(name) + "=" + value);
        }
    }
    if (withDisplay) {
        entries.push_back("DISPLAY=" + server_.displayName());
    }
    return entries;
}

ChildProcess& RunningProgram::start(const ChildOptions& options, std::vector<std::string> wrapper)
{
    // The program comes last, so a wrapper of {valgrind, --tool=memcheck} runs it as valgrind's
    // argument. A second start replaces program_, and references returned earlier become invalid.
    wrapper.emplace_back(SDL_TEST_EXECUTABLE);
    program_ = std::make_unique<ChildProcess>(wrapper, options);
    return *program_;
}

std::vector<Rgb> RunningProgram::capture(Window window) const
{
    return captureImage(display(), window);
}

Window RunningProgram::waitForPicture(std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string differences = "no viewable window titled \"SDL Test\"";
    // An exit of the program ends the wait early, so a crash is reported at once and not after the
    // whole timeout.
    while (std::chrono::steady_clock::now() < deadline && !program_->hasExited()) {
        const Window window = findViewableWindow(display(), "SDL Test");
        if (window != 0) {
            differences = differencesFromTestPicture(capture(window), pictureWidth, pictureHeight);
            if (differences.empty()) {
                return window;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    // Records a failure without stopping the test: callers must check for 0 before they use the
    // window. The text gives the last reason seen, either no window or the differing pixels.
    ADD_FAILURE() << "the test picture did not show: " << differences << "\nstderr:\n" << program_->error();
    return 0;
}

bool RunningProgram::picturePresentedAgain(Window window)
{
    // Paints over the picture from outside, so the old one cannot pass: only a new present by the
    // program brings it back. XSync makes sure that the server has painted before the first
    // capture.
    const GC gc = XCreateGC(display(), window, 0, nullptr);
    XSetForeground(display(), gc, BlackPixel(display(), DefaultScreen(display())));
    XFillRectangle(display(), window, gc, 0, 0, pictureWidth, pictureHeight);
    XFreeGC(display(), gc);
    XSync(display(), False);
    return waitForPicture(5s) == window;
}

// XTest keys go to the focused window, so this comes before typeKey. The window must be viewable,
// or the server answers with an error.
void RunningProgram::focus(Window window) const
{
    XSetInputFocus(display(), window, RevertToPointerRoot, CurrentTime);
    XSync(display(), False);
}

// Modifiers go down before the key and up after it, so the key arrives modified and nothing stays
// held for the next call.
void RunningProgram::typeKey(KeySym key, const std::vector<KeySym>& modifiers) const
{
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

// Unlike typeKey, sends to the given window whatever has the focus, and leaves the server's
// keyboard state alone. A press can thus come without its release; the event is marked as sent by
// a client.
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
    XSendEvent(display(), window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    XSync(display(), False);
}

// Sends the message that a window manager sends when the user clicks the close button. With an
// empty event mask it goes to the client that created the window.
void RunningProgram::requestClose(Window window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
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

void expectExitStatusZero(ChildProcess& program, std::chrono::seconds timeout)
{
    const std::optional<int> status = program.waitForExit(timeout);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(status), "exit status 0") << program.error();
}

void expectNormalEnd(ChildProcess& program, std::chrono::seconds timeout)
{
    // A fatal failure in there returns only from that function, so the streams are still checked.
    // The whole of stderr must match: one extra line fails.
    expectExitStatusZero(program, timeout);
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(program.error(), std::regex(progressLines))) << program.error();
}

// The leading :: is needed in both members: inside the class the plain name finds the member,
// which hides the free function.
void RunningProgram::expectExitStatusZero(std::chrono::seconds timeout)
{
    ::expectExitStatusZero(*program_, timeout);
}

void RunningProgram::expectNormalEnd()
{
    ::expectNormalEnd(*program_);
}
