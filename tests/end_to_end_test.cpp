// The built program as a child process on a private X server: what it
// writes, the window it opens, the picture the server holds, and how it ends.

// GoogleTest before Xlib, whose macros (None, Bool, Status) clash with it.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "expected_picture.hpp"
#include "xvfb.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string header = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

std::string logLines(std::initializer_list<std::string> messages)
{
    std::string pattern;
    for (const std::string& message : messages) {
        pattern += header + message + "\n";
    }
    return pattern;
}

const std::string progressLines = logLines({"Creating window", "Creating renderer", "Starting run loop"});

std::string describe(int status)
{
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "wait status " + std::to_string(status);
}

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

// The window's contents as the X server holds them.
std::vector<Rgb> capture(Display* display, Window window)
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
            pixels.push_back({static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
                              static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
                              static_cast<std::uint8_t>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return pixels;
}

class RunningProgram : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdl-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        runtimeDir_ = pattern;
    }

    void TearDown() override
    {
        program_.reset();
        std::filesystem::remove_all(runtimeDir_);
    }

    // A clean environment: the test's own display, a runtime folder so that
    // no library complains about a missing one, and nothing else of ours.
    std::vector<std::string> environment(bool withDisplay = true) const
    {
        std::vector<std::string> entries{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtimeDir_};
        if (withDisplay) {
            entries.push_back("DISPLAY=" + server_.displayName());
        }
        return entries;
    }

    ChildProcess& start(ChildOptions options)
    {
        program_ = std::make_unique<ChildProcess>(SDL_TEST_EXECUTABLE, options);
        return *program_;
    }

    ChildProcess& start() { return start({environment()}); }

    // Waits until the program's window is up and shows the test picture.
    Window waitForPicture()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        static const std::vector<Rgb> expected = renderExpectedPicture();
        while (std::chrono::steady_clock::now() < deadline && !program_->hasExited()) {
            const Window window = findViewableWindow(display(), "SDL Test");
            if (window != 0 && capture(display(), window) == expected) {
                return window;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window showing the test picture; stderr:\n" << program_->error();
        return 0;
    }

    void focus(Window window) const
    {
        XSetInputFocus(display(), window, RevertToPointerRoot, CurrentTime);
        XSync(display(), False);
    }

    // Presses and releases a key through XTest, as a keyboard would, with
    // the given modifier keys held.
    void typeKey(KeySym key, std::initializer_list<KeySym> modifiers = {}) const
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

    // Sends a single key event straight to the window, as another client could.
    void sendKeyEvent(Window window, int type, KeySym key) const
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

    // What a window manager sends when the user closes the window.
    void requestClose(Window window) const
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

    // Expects a normal end: status 0, the banner and the three progress lines.
    void expectNormalEnd()
    {
        const std::optional<int> status = program_->waitForExit(15s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(describe(*status), "exit status 0") << program_->error();
        EXPECT_EQ(program_->output(), "starting up");
        EXPECT_TRUE(std::regex_match(program_->error(), std::regex(progressLines))) << program_->error();
    }

    Display* display() const { return server_.connection(); }

    Xvfb server_;
    std::string runtimeDir_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(RunningProgram, WindowIsTitledFixedSizeAndCentred)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display(), window, DefaultRootWindow(display()), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, (Xvfb::screenWidth - 800) / 2);
    EXPECT_EQ(y, (Xvfb::screenHeight - 600) / 2);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_NE(XGetWMNormalHints(display(), window, &hints, &supplied), 0);
    ASSERT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize)) << "not resizable means fixed bounds";
    EXPECT_EQ(hints.min_width, 800);
    EXPECT_EQ(hints.min_height, 600);
    EXPECT_EQ(hints.max_width, 800);
    EXPECT_EQ(hints.max_height, 600);

    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd();
}

// waitForPicture compares every pixel the server holds with the picture of
// SDL's software renderer; the probes say which step went wrong if not.
TEST_F(RunningProgram, PictureOnTheServerMatchesTheExpectedPicture)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    const std::vector<Rgb> seen = capture(display(), window);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(pictureWidth) * pictureHeight);
    for (const Probe& probe : probes) {
        EXPECT_EQ(seen[static_cast<std::size_t>(probe.y * pictureWidth + probe.x)], probe.colour) << probe.what;
    }
    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd();
}

struct StopCase {
    const char* name;
    void (*stop)(const RunningProgram& test, Window window);
};

class StoppingTheRun : public RunningProgram, public testing::WithParamInterface<StopCase> {
public:
    static void escape(const RunningProgram& test, Window /*window*/) { asStopping(test).typeKey(XK_Escape); }
    static void shiftEscape(const RunningProgram& test, Window /*window*/)
    {
        asStopping(test).typeKey(XK_Escape, {XK_Shift_L});
    }
    static void ctrlAltEscape(const RunningProgram& test, Window /*window*/)
    {
        asStopping(test).typeKey(XK_Escape, {XK_Control_L, XK_Alt_L});
    }
    static void windowManagerClose(const RunningProgram& test, Window window)
    {
        asStopping(test).requestClose(window);
    }

private:
    static const StoppingTheRun& asStopping(const RunningProgram& test)
    {
        return static_cast<const StoppingTheRun&>(test);
    }
};

TEST_P(StoppingTheRun, EndsWithStatusZero)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);
    GetParam().stop(*this, window);
    expectNormalEnd();
}

INSTANTIATE_TEST_SUITE_P(Requests, StoppingTheRun,
                         testing::Values(StopCase{"Escape", &StoppingTheRun::escape},
                                         StopCase{"ShiftEscape", &StoppingTheRun::shiftEscape},
                                         StopCase{"CtrlAltEscape", &StoppingTheRun::ctrlAltEscape},
                                         StopCase{"WindowManagerClose", &StoppingTheRun::windowManagerClose}),
                         [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(RunningProgram, OtherKeysAndALoneEscapeReleaseChangeNothing)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);

    typeKey(XK_a);
    typeKey(XK_Return);
    typeKey(XK_space, {XK_Shift_L});
    typeKey(XK_F1, {XK_Control_L});
    // The keyboard cannot release a key it never pressed; another client can.
    sendKeyEvent(window, KeyRelease, XK_Escape);
    std::this_thread::sleep_for(500ms);

    EXPECT_FALSE(program_->hasExited()) << program_->error();
    EXPECT_NE(waitForPicture(), 0U) << "frames stopped";

    // The same path with a press does end the run, so the release above arrived.
    sendKeyEvent(window, KeyPress, XK_Escape);
    expectNormalEnd();
}

struct SetupFailure {
    const char* name;
    bool withDisplay;
    std::vector<std::string> extraEnvironment;
    std::string expectedLog;  // a regular expression for all of standard error
};

class FailingSetup : public RunningProgram, public testing::WithParamInterface<SetupFailure> {};

TEST_P(FailingSetup, EndsWithOneFatalLineAndStatusOne)
{
    std::vector<std::string> env = environment(GetParam().withDisplay);
    env.insert(env.end(), GetParam().extraEnvironment.begin(), GetParam().extraEnvironment.end());
    ChildProcess& program = start({env});

    const std::optional<int> status = program.waitForExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(*status), "exit status 1");
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(program.error(), std::regex(GetParam().expectedLog))) << program.error();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingSetup,
    testing::Values(
        SetupFailure{"SdlInit", false, {"SDL_VIDEODRIVER=x11"}, logLines({"SDL init failed: [^\n]+"})},
        // SDL fails this window without an error text of its own.
        SetupFailure{"CreateWindow",
                     true,
                     {"SDL_VIDEO_X11_WINDOW_VISUALID=0xdeadbeef"},
                     logLines({"Creating window", "CreateWindow: unknown error"})},
        // The dummy driver has no accelerated renderer, and there is no fall-back.
        SetupFailure{"CreateRenderer",
                     true,
                     {"SDL_VIDEODRIVER=dummy"},
                     logLines({"Creating window", "Creating renderer", "CreateRenderer: [^\n]+"})}),
    [](const testing::TestParamInfo<SetupFailure>& info) { return std::string(info.param.name); });

} // namespace
