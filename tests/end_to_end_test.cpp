// The built program as a child process on a private X server: what it
// writes, the window it opens, the picture the server holds, and how it ends.

#include "image.hpp"
#include "probe_results.hpp"
#include "sdl_video_drivers.hpp"
#include "spawn.hpp"
#include "suite_support.hpp"

#include <SDL.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <csignal>
#include <map>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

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
    expectNormalEnd(*program_);
}

// The picture the README shows is the one the window shows.
TEST_F(RunningProgram, ReadmePictureIsWhatTheWindowShows)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    const Image readme = readImageFile(SOURCE_DIR "/docs/test-picture.png");
    EXPECT_EQ(differencesFromTestPicture(readme.pixels, readme.width, readme.height), "");
    EXPECT_TRUE(readme.pixels == capture(window));
    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd(*program_);
}

// A stop request: Escape with the given modifiers held, or, with no key, the
// window manager's close.
struct StopCase {
    const char* name = nullptr;
    KeySym key = NoSymbol;
    std::vector<KeySym> modifiers;
};

class StoppingTheRun : public RunningProgram, public testing::WithParamInterface<StopCase> {};

TEST_P(StoppingTheRun, EndsWithStatusZero)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);
    if (GetParam().key == NoSymbol) {
        requestClose(window);
    } else {
        typeKey(GetParam().key, GetParam().modifiers);
    }
    expectNormalEnd(*program_);
}

INSTANTIATE_TEST_SUITE_P(Requests, StoppingTheRun,
                         testing::Values(StopCase{"Escape", XK_Escape, {}},
                                         StopCase{"ShiftEscape", XK_Escape, {XK_Shift_L}},
                                         StopCase{"CtrlAltEscape", XK_Escape, {XK_Control_L, XK_Alt_L}},
                                         StopCase{"WindowManagerClose", NoSymbol, {}}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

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
    expectNormalEnd(*program_);
}

// Outside a desktop session (a container, a service, ssh) there may be no
// session bus to reach: SDL's D-Bus features are then off, and nothing else
// changes. The address names a socket that nobody listens on, so that libdbus
// does not autolaunch a bus, which it would do differently on every machine.
TEST_F(RunningProgram, RunsWithoutASessionBus)
{
    std::vector<std::string> env = environment();
    std::erase_if(env,
                  [](const std::string& entry) { return entry.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir_ + "/no-bus");
    start({env});
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd(*program_);
}

// Drop events carry texts that the program must release, once.
TEST_F(RunningProgram, DroppedFilesAndTextLeaveTheRunGoing)
{
    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    dropFilesAndText(window);
    EXPECT_TRUE(picturePresentedAgain(window)) << "frames stopped after the drops";
    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd(*program_);
}

// The benchmark's preloaded probe: it must count frames, end the run through
// the program's own quit path and tell that the render driver asked for is
// the one that drew, or every figure it gives is wrong.
TEST_F(RunningProgram, FrameProbeCountsFramesAndEndsTheRunThroughQuit)
{
#ifdef SDL_TEST_SANITIZED
    GTEST_SKIP() << "a preloaded library cannot come before the sanitizer runtime";
#endif
    const std::string results = runtimeDir_ + "/probe.txt";
    std::vector<std::string> env = environment();
    env.insert(env.end(), {std::string("LD_PRELOAD=") + FRAME_PROBE_LIBRARY, "SDLTEST_PROBE_FRAMES=12",
                           "SDLTEST_PROBE_OUT=" + results, "SDLTEST_PROBE_COUNT_FROM=2",
                           "SDLTEST_PROBE_COUNT_TO=12", "SDL_RENDER_DRIVER=opengl"});
    start({env});
    expectNormalEnd(*program_);

    std::map<std::string, double> values = readProbeResults(results);
    EXPECT_EQ(values["frames"], 12);
    EXPECT_GT(values["fps"], 0);
    EXPECT_EQ(values.count("allocations_per_frame"), 1U);
    EXPECT_GT(values["cpu_per_frame_ns"], 0);
    EXPECT_EQ(values["render_driver_as_asked"], 1);
}

struct SetupFailure {
    const char* name = nullptr;
    bool withDisplay = false;
    std::vector<std::string> extraEnvironment;
    std::string expectedLog; // a regular expression for all of standard error
    bool withRuntimeFolder = true;
};

// SDL 2.0.14 (Debian 11) makes a GLX context in SDL_Init already, before the
// program can take X errors over: there Xlib ends it with its own lines.
std::string indirectGlxRefusedLog()
{
    SDL_version version{};
    SDL_GetVersion(&version);
    if (SDL_VERSIONNUM(version.major, version.minor, version.patch) < SDL_VERSIONNUM(2, 26, 0)) {
        return "X Error of failed request: [^\n]*\n(  [^\n]*\n)*";
    }
    return logLines(
        {"Creating window", "Creating renderer", "CreateRenderer: the X server refused request [^\n]+"});
}

class FailingSetup : public RunningProgram, public testing::WithParamInterface<SetupFailure> {};

TEST_P(FailingSetup, EndsWithOneFatalLineAndStatusOne)
{
    std::vector<std::string> env = environment(GetParam().withDisplay);
    env.insert(env.end(), GetParam().extraEnvironment.begin(), GetParam().extraEnvironment.end());
    if (!GetParam().withRuntimeFolder) {
        std::erase_if(env, [](const std::string& entry) { return entry.starts_with("XDG_RUNTIME_DIR="); });
    }
    ChildProcess& program = start({env});

    const std::optional<int> status = program.waitForExit(std::chrono::seconds(15));
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(status), "exit status 1");
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(program.error(), std::regex(GetParam().expectedLog))) << program.error();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailingSetup,
    testing::Values(
        SetupFailure{"SdlInit", false, {"SDL_VIDEODRIVER=x11"}, logLines({"SDL init failed: [^\n]+"})},
        // With no display at all SDL 2 would settle on its offscreen driver;
        // the words are SDL 3's for the same case.
        SetupFailure{"NoDisplayAtAll", false, {}, logLines({"SDL init failed: No available video device"})},
        // As under su, cron or a container: SDL's Wayland backend tries the
        // default socket in the runtime folder, and libwayland, where SDL
        // loads it, says that there is none first (SDL 2 once, SDL 3 twice).
        // Those lines are the library's.
        SetupFailure{"NoDisplayNorRuntimeFolder",
                     false,
                     {},
                     "(error: XDG_RUNTIME_DIR (is invalid or )?not set in the environment\\.\n)*" +
                         logLines({"SDL init failed: No available video device"}),
                     false},
        // SDL fails this window without an error text of its own.
        SetupFailure{"CreateWindow",
                     true,
                     {"SDL_VIDEO_X11_WINDOW_VISUALID=0xdeadbeef"},
                     logLines({"Creating window", "CreateWindow: unknown error"})},
        // An X server that refuses indirect GLX (Xvfb's default) answers the
        // OpenGL context with an X error, which Xlib would end the program for
        // with its own lines.
        SetupFailure{"IndirectGlxRefused",
                     true,
                     {"SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_INDIRECT=1"},
                     indirectGlxRefusedLog()},
        // The dummy driver has no accelerated renderer, and there is no fall-back.
        SetupFailure{"CreateRenderer",
                     true,
                     {"SDL_VIDEODRIVER=dummy"},
                     logLines({"Creating window", "Creating renderer", "CreateRenderer: [^\n]+"})}),
    [](const testing::TestParamInfo<SetupFailure>& info) { return std::string(info.param.name); });

// Asked for by name, the offscreen driver runs: nothing is shown, and only
// a signal ends the run.
TEST_F(RunningProgram, OffscreenDriverRunsWhenAskedFor)
{
    if (!sdlOffersVideoDriver("offscreen")) {
        SDL_version version{};
        SDL_GetVersion(&version);
        GTEST_SKIP() << "SDL " << int{version.major} << '.' << int{version.minor} << '.' << int{version.patch}
                     << " has no offscreen video driver (it came with SDL 2.0.16)";
    }
    std::vector<std::string> env = environment(false);
    env.emplace_back("SDL_VIDEODRIVER=offscreen");
    ChildProcess& program = start({env});
    ASSERT_TRUE(waitForLogLine(program, "Starting run loop")) << program.error();
    program.sendSignal(SIGTERM);
    EXPECT_EQ(describe(program.waitForExit(5s)), "killed by signal " + std::to_string(SIGTERM));
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(program.error(), std::regex(progressLines))) << program.error();
}

} // namespace
