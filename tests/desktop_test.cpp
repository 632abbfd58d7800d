// The built program on the desktops people run: X11 window managers on Xvfb,
// and Wayland compositors through XWayland and natively. Each desktop is
// started headless, driven and stopped by its driver in tests/desktops/
// (DesktopDriver); the cases are the paths that each driver lists.
//
// Each test records its figures (start_seconds, video_path,
// cpu_percent_shown, cpu_percent_minimised; end, seconds_to_end and
// stderr_after_progress where the server is killed or stopped) as GoogleTest
// properties, which GTEST_OUTPUT=json:FOLDER/ writes out for
// scripts/report desktops. With SDL_TEST_CAPTURE_DIR set, it saves the window
// as the desktop shows it there, as DESKTOP_PATH.ppm.
//
// Built with SDL_TEST_DESKTOP_FOLDER (vm_desktop_tests), the same cases run
// on the drivers of that folder instead: the compositors of
// tests/console/desktops, each in a VM, where the program runs inside the
// guest through the driver's `exec`.

#include "desktop_driver.hpp"
#include "expected_picture.hpp"
#include "process_cpu.hpp"
#include "suite_support.hpp"

#include <SDL.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A frame costs about 1 ms of llvmpipe's time at 60 a second; a loop that
// spins without waiting for the display takes a whole core.
constexpr double maxCpuPercent = 50.0;

#ifdef SDL_TEST_DESKTOP_FOLDER
const std::string driverFolder = SDL_TEST_DESKTOP_FOLDER;
constexpr bool programInGuest = true;
#else
const std::string driverFolder;
constexpr bool programInGuest = false;
#endif

double secondsSince(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

struct DesktopCase {
    std::string desktop;
    DesktopPath path;
};

void PrintTo(const DesktopCase& param, std::ostream* out)
{
    *out << param.desktop << " " << param.path.name;
    for (const std::string& entry : param.path.environment) {
        *out << " " << entry;
    }
}

// Every desktop's paths, from the drivers: the X11 window managers first.
const std::vector<DesktopCase>& allCases()
{
    static const std::vector<DesktopCase> cases = [] {
        std::vector<DesktopCase> found;
        for (const std::string& desktop : DesktopDriver::desktops(driverFolder)) {
            for (const DesktopPath& path : DesktopDriver::paths(desktop, driverFolder)) {
                found.push_back({desktop, path});
            }
        }
        const auto onX11 = [&found](const DesktopCase& item) {
            return std::none_of(found.begin(), found.end(), [&item](const DesktopCase& other) {
                return other.desktop == item.desktop && other.path.name == "wayland";
            });
        };
        std::stable_partition(found.begin(), found.end(), onX11);
        return found;
    }();
    return cases;
}

// The cases where SDL picks the path itself, or those where it is told.
std::vector<DesktopCase> cases(bool sdlPicksThePath)
{
    std::vector<DesktopCase> chosen;
    std::copy_if(allCases().begin(), allCases().end(), std::back_inserter(chosen),
                 [sdlPicksThePath](const DesktopCase& item) {
                     return (item.path.name == "default") == sdlPicksThePath;
                 });
    return chosen;
}

// The native Wayland cases alone.
std::vector<DesktopCase> nativeCases()
{
    std::vector<DesktopCase> chosen;
    std::copy_if(allCases().begin(), allCases().end(), std::back_inserter(chosen),
                 [](const DesktopCase& item) { return item.path.name == "wayland"; });
    return chosen;
}

std::string caseName(const testing::TestParamInfo<DesktopCase>& info)
{
    return info.param.desktop + "_" + info.param.path.name;
}

// Whether the desktop gives a window of `videoPath` its whole output, beyond
// the window's fixed size, as a kiosk does (cage): its driver's `placement`
// then answers `fills-output`. Every other desktop answers `cannot`, and
// leaves the window at its own size.
bool fillsTheOutput(const DesktopDriver& desktop, const std::string& videoPath)
{
    const DriverAnswer answer = desktop.run("placement", {videoPath});
    return answer.status == 0 && answer.output == "fills-output\n";
}

// The part of `shown` that holds the test picture where the window fills the
// output: the program clears its whole client area to the picture's
// background, then draws the picture at the top left. So its top-left
// 800x600 pixels are the picture, once all the rest is background; if any of
// the rest is not, the whole area, which then is no picture.
Image pictureOfAFilledWindow(const Image& shown)
{
    if (shown.width < pictureWidth || shown.height < pictureHeight) {
        return shown;
    }
    Image picture{pictureWidth, pictureHeight, {}};
    picture.pixels.reserve(static_cast<std::size_t>(pictureWidth) * pictureHeight);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            const Rgb pixel = shown.pixels[static_cast<std::size_t>(y) * shown.width + x];
            if (x < pictureWidth && y < pictureHeight) {
                picture.pixels.push_back(pixel);
            } else if (!(pixel == lightGrey)) {
                return shown;
            }
        }
    }
    return picture;
}

// The desktop as the tests read the picture from it: the driver's capture,
// and where the desktop fills the output with the window, the part of it
// that holds the picture.
class PictureOnDesktop : public ProgramScreen {
public:
    explicit PictureOnDesktop(DesktopDriver& desktop) : desktop_(desktop) {}

    std::optional<ShownWindow> captureProgramWindow() override
    {
        std::optional<ShownWindow> window = desktop_.captureProgramWindow();
        if (window && fills(window->videoPath)) {
            window->image = pictureOfAFilledWindow(window->image);
        }
        return window;
    }

    std::chrono::milliseconds pollInterval() const override { return desktop_.pollInterval(); }

    // The driver's answer for a video path, asked once.
    bool fills(const std::string& videoPath)
    {
        const auto known = fills_.find(videoPath);
        if (known != fills_.end()) {
            return known->second;
        }
        return fills_[videoPath] = fillsTheOutput(desktop_, videoPath);
    }

private:
    DesktopDriver& desktop_;
    std::map<std::string, bool> fills_;
};

// A driver whose `paths` fails, or names a path the tests do not know, would
// take its cases with it unseen.
TEST(DesktopDrivers, EachListsKnownPaths)
{
    for (const std::string& desktop : DesktopDriver::desktops(driverFolder)) {
        // A desktop that this release does not package has no paths here,
        // and its driver says so.
        const DriverAnswer answer =
            DesktopDriver(desktop, DesktopDriver::driverFile(desktop, driverFolder)).run("paths");
        if (answer.status == DesktopDriver::cannot) {
            EXPECT_TRUE(answer.error.starts_with(desktop + ": ")) << desktop << ": " << answer.error;
            continue;
        }
        const std::vector<DesktopPath> paths = DesktopDriver::paths(desktop, driverFolder);
        EXPECT_FALSE(paths.empty()) << desktop << " lists no paths";
        for (const DesktopPath& path : paths) {
            EXPECT_TRUE(path.name == "x11" || path.name == "xwayland" || path.name == "wayland" ||
                        path.name == "default")
                << desktop << ": " << path.name;
        }
    }
}

// What every driver answers without a desktop: a state folder never started
// stops cleanly, a verb that needs an argument refuses without one, and an
// unknown verb is a usage error.
TEST(DesktopDrivers, AnswerTheProtocolWithoutADesktop)
{
    struct Expected {
        std::string command;
        int status = 0;
    };
    const std::vector<Expected> table{
        {"stop", 0}, {"capture", 1}, {"key", 1}, {"output", 1}, {"no-such-verb", 1}};
    for (const std::string& desktop : DesktopDriver::desktops(driverFolder)) {
        const DesktopDriver driver(desktop, DesktopDriver::driverFile(desktop, driverFolder));
        for (const Expected& expected : table) {
            const DriverAnswer answer = driver.run(expected.command);
            EXPECT_EQ(answer.status, expected.status)
                << desktop << " " << expected.command << ": " << answer.error;
            if (answer.status != 0) {
                EXPECT_TRUE(answer.error.starts_with(desktop + ": ")) << desktop << ": " << answer.error;
            }
        }
    }
}

class OnDesktop : public testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override
    {
        const auto started = std::chrono::steady_clock::now();
        const DriverAnswer start = desktop_.start();
        if (start.status == DesktopDriver::cannot) {
            // The desktop's own known fault, which its driver found and names.
            RecordProperty("known_desktop_fault", start.error);
            GTEST_SKIP() << start.error;
        }
        ASSERT_EQ(start.status, 0) << "the desktop did not start:\n" << start.error;
        RecordProperty("start_seconds", std::to_string(secondsSince(started)));
    }

    bool sdlPicksThePath() const { return GetParam().path.name == "default"; }

    // The video path that the program takes on this case's path: x11 for an
    // X client (of an Xvfb, or of the compositor's Xwayland), wayland for a
    // native Wayland one. signal-server takes it to name the server.
    std::string videoPath() const { return GetParam().path.name == "wayland" ? "wayland" : "x11"; }

    ChildProcess& startProgram()
    {
        program_ = ::startProgram({desktopClientEnvironment(desktop_, GetParam().path)},
                                  programInGuest ? desktop_.commandLine("exec") : std::vector<std::string>{});
        return *program_;
    }

    // Waits until the desktop shows the window with the test picture, and
    // checks that it came through the expected path: a native Wayland
    // window, or an X client (no silent fall-back from one to the other).
    void expectPictureShown(const char* when)
    {
        const PictureSeen seen = waitForPicture(screen_, *program_, 45s, when);
        if (seen.matches && screen_.fills(seen.videoPath)) {
            expectClientAreaIsTheOutput(when);
        }
        if (sdlPicksThePath()) {
            EXPECT_TRUE(seen.videoPath == "wayland" || seen.videoPath == "x11")
                << "the window that SDL opened, " << when;
        } else {
            EXPECT_EQ(seen.videoPath, videoPath()) << "the window that SDL opened, " << when;
        }
        if (seen.matches && !savedCapture_) {
            RecordProperty("video_path", seen.videoPath);
            saveCapture(desktop_, GetParam().desktop + "_" + GetParam().path.name, true);
            savedCapture_ = true;
        }
    }

    // Where the desktop fills the output with the window, its client area is
    // exactly the output's rectangle, as `outputs` lists its one output.
    void expectClientAreaIsTheOutput(const char* when)
    {
        const DriverAnswer geometry = desktop_.run("geometry");
        const DriverAnswer outputs = desktop_.run("outputs");
        ASSERT_EQ(outputs.status, 0) << "outputs: " << outputs.error;
        std::istringstream lines(outputs.output);
        std::string output;
        std::getline(lines, output);
        std::istringstream words(output);
        std::string name;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        ASSERT_TRUE(words >> name >> x >> y >> width >> height) << "outputs: " << outputs.output;
        EXPECT_EQ(geometry.output, std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) +
                                       " " + std::to_string(height) + "\n")
            << "the client area of a window that fills the output " << name << ", " << when;
        RecordProperty("placement", "fills-output");
    }

    DesktopDriver desktop_{GetParam().desktop, DesktopDriver::driverFile(GetParam().desktop, driverFolder)};
    PictureOnDesktop screen_{desktop_};
    std::unique_ptr<ChildProcess> program_;
    bool savedCapture_ = false;
};

TEST_P(OnDesktop, ShowsThePictureKeepsItsSizeIdlesMinimisedAndEndsOnEscape)
{
    startProgram();
    expectPictureShown("after start");
    // In a VM the child here is the driver's exec, not the program: the
    // guest's CPU time is not read.
    if (!programInGuest) {
        RecordProperty("cpu_percent_shown", std::to_string(cpuPercentOver(program_->pid(), 3s)));
    }

    // A desktop that sets the size it is told answers that it cannot keep a
    // fixed-size window at its size.
    const DriverAnswer resize = desktop_.run("resize", {"1000", "700"});
    if (resize.status != DesktopDriver::cannot) {
        EXPECT_EQ(resize.status, 0) << resize.error;
        std::istringstream geometry(desktop_.run("geometry").output);
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        geometry >> x >> y >> width >> height;
        EXPECT_EQ(width, 800) << "after a resize request";
        EXPECT_EQ(height, 600) << "after a resize request";
        expectPictureShown("after a resize request");
    }

    const DriverAnswer minimise = desktop_.run("minimise");
    if (minimise.status != DesktopDriver::cannot) {
        ASSERT_EQ(minimise.status, 0) << minimise.error;
        const double cpu = cpuPercentOver(program_->pid(), 3s);
        RecordProperty("cpu_percent_minimised", std::to_string(cpu));
        EXPECT_LT(cpu, maxCpuPercent) << "minimised";
        EXPECT_FALSE(program_->hasExited()) << program_->error();
        // A minimised window is not shown: the driver says so, as its callers
        // poll for a shown window by it.
        const DriverAnswer hidden = desktop_.run("video-path");
        EXPECT_EQ(hidden.status, 1) << "video-path of a minimised window: " << hidden.output << hidden.error;
        EXPECT_EQ(hidden.output, "");
        const DriverAnswer restore = desktop_.run("restore");
        ASSERT_EQ(restore.status, 0) << restore.error;
        expectPictureShown("after minimise and restore");
    }

    const DriverAnswer key = desktop_.run("key", {"Escape"});
    if (key.status == DesktopDriver::cannot) {
        GTEST_SKIP() << key.error;
    }
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program_, 20s);
}

TEST_P(OnDesktop, EndsOnTheDesktopsClose)
{
    startProgram();
    expectPictureShown("after start");
    const DriverAnswer close = desktop_.run("close");
    if (close.status == DesktopDriver::cannot) {
        GTEST_SKIP() << close.error;
    }
    EXPECT_EQ(close.status, 0) << close.error;
    expectNormalEnd(*program_, 20s);
}

// SDL 2 itself, not sdl2-compat over SDL 3, whose versions start at 2.30.50.
bool linksSdl2Itself()
{
    SDL_version version{};
    SDL_GetVersion(&version);
    return version.major == 2 && version.patch < 50;
}

// A keyboard that appears while the window is shown, with Escape already
// down (an on-screen keyboard, a remote-input tool), then Escape once more.
// SDL 2's Wayland backend looks up the keys held at the keyboard's arrival
// before it knows the keyboard's layout group, and libxkbcommon before 1.13
// reads outside its keymap for that: a crash in some runs (Debian 12 and
// 13). That outcome is recorded there, and is a failure anywhere else.
class WithAKeyboardThatAppears : public OnDesktop {
protected:
    // A driver that cannot make a keyboard appear says so before its
    // desktop starts.
    void SetUp() override
    {
        const DriverAnswer answer = desktop_.run("new-keyboard", {"Escape"});
        if (answer.status == DesktopDriver::cannot) {
            GTEST_SKIP() << answer.error;
        }
        OnDesktop::SetUp();
    }
};

TEST_P(WithAKeyboardThatAppears, MidPressEndsOnTheNextEscape)
{
    RecordProperty("change", "keyboard_appears_mid_press");
    startProgram();
    expectPictureShown("after start");
    const DriverAnswer keyboard = desktop_.run("new-keyboard", {"Escape"});
    if (keyboard.status == DesktopDriver::cannot) {
        GTEST_SKIP() << keyboard.error;
    }
    EXPECT_EQ(keyboard.status, 0) << keyboard.error;
    const std::optional<int> status = program_->waitForExit(20s);
    RecordProperty("end", describe(status));
    if (status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV && videoPath() == "wayland" &&
        linksSdl2Itself()) {
        RecordProperty("known_sdl_fault", "yes");
        return;
    }
    expectNormalEnd(*program_, 0s);
}

// A compositor whose seat has no input devices at all (weston's headless
// backend; the drivers' start layout `seatless`). SDL 2 before 2.30 crashes
// there in SDL_Init for a native Wayland client (SDL issue 8898, fixed in
// 2.30): that crash, before the window, is the expected end with such an
// SDL, and the picture what any later one must show.
class OnASeatlessDesktop : public OnDesktop {
protected:
    void SetUp() override
    {
        const DriverAnswer start = desktop_.start("seatless");
        if (start.status == DesktopDriver::cannot) {
            GTEST_SKIP() << start.error;
        }
        ASSERT_EQ(start.status, 0) << "the desktop did not start:\n" << start.error;
    }
};

bool crashesWithoutASeat()
{
    SDL_version version{};
    SDL_GetVersion(&version);
    return linksSdl2Itself() && version.major == 2 && version.minor < 30;
}

TEST_P(OnASeatlessDesktop, NativeClientCrashesInSdlInitBefore230OrShowsThePicture)
{
    startProgram();
    if (!crashesWithoutASeat()) {
        expectPictureShown("after start on a seatless desktop");
        return;
    }
    const std::optional<int> status = program_->waitForExit(20s);
    RecordProperty("end", describe(status));
    RecordProperty("known_sdl_fault", "yes");
    ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << describe(status) << "\n"
                                                                                << program_->error();
    EXPECT_EQ(program_->error().find("Creating window"), std::string::npos) << "crashed after SDL_Init:\n"
                                                                            << program_->error();
}

// A display server that goes away mid-run is never a normal end. Xlib ends
// an X client itself, with status 1 and its own message; a native Wayland
// client says that its connection was lost.
TEST_P(OnDesktop, EndsWithStatusOneWhenItsDisplayServerIsKilled)
{
    startProgram();
    expectPictureShown("after start");
    const auto killed = std::chrono::steady_clock::now();
    const DriverAnswer kill = desktop_.run("signal-server", {videoPath(), "KILL"});
    ASSERT_EQ(kill.status, 0) << kill.error;
    const std::optional<int> status = program_->waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running 5 s after its display server was killed";
    RecordProperty("seconds_to_end", std::to_string(secondsSince(killed)));
    RecordProperty("end", describe(status));
    EXPECT_EQ(describe(status), "exit status 1") << program_->error();
    // The lines after the progress lines: the program's own on Wayland
    // (SDL 3 may add one of its own before it), Xlib's on X11.
    std::smatch progress;
    ASSERT_TRUE(std::regex_search(program_->error(), progress, std::regex(progressLines)))
        << program_->error();
    const std::string after = progress.suffix();
    RecordProperty("stderr_after_progress", after);
    if (videoPath() == "wayland") {
        EXPECT_TRUE(std::regex_search(after, std::regex(logLines({"Display connection lost: [^\n]+"}) + "$")))
            << program_->error();
    } else {
        EXPECT_NE(after.find_first_not_of(" \n"), std::string::npos) << "no message after the progress lines";
    }
}

// A server that does not answer keeps SDL waiting in its set-up, with no
// timeout; Ctrl-C must still end the program at once.
TEST_P(OnDesktop, EndsAtOnceOnSigintWhileItsDisplayServerIsFrozen)
{
    const DriverAnswer freeze = desktop_.run("signal-server", {videoPath(), "STOP"});
    ASSERT_EQ(freeze.status, 0) << freeze.error;
    startProgram();
    const bool waiting = waitForBanner(*program_);
    // Time to reach SDL's wait for the server.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(waiting && !program_->hasExited()) << program_->error();
    const auto signalled = std::chrono::steady_clock::now();
    program_->sendSignal(SIGINT);
    const std::string end = describe(program_->waitForExit(1s));
    RecordProperty("seconds_to_end", std::to_string(secondsSince(signalled)));
    RecordProperty("end", end);
    EXPECT_EQ(end, "killed by signal " + std::to_string(SIGINT)) << program_->error();
    const DriverAnswer thaw = desktop_.run("signal-server", {videoPath(), "CONT"});
    EXPECT_EQ(thaw.status, 0) << thaw.error;
}

// With no SDL_VIDEODRIVER, SDL picks the path itself on a Wayland compositor
// that also runs Xwayland: SDL 2.26 takes X11; SDL 3 (under sdl2-compat)
// takes native Wayland where the compositor offers wp_fifo_v1 (KWin 6) and
// X11 where not (sway 1.12). Whichever it takes, the picture must show and
// Escape must end the run; the path taken is recorded as video_path.
using OnDesktopByDefault = OnDesktop;

TEST_P(OnDesktopByDefault, ShowsThePictureOnThePathSdlPicksAndEndsOnEscape)
{
    startProgram();
    expectPictureShown("after start");
    const DriverAnswer key = desktop_.run("key", {"Escape"});
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program_, 20s);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktopByDefault, testing::ValuesIn(cases(true)), caseName);
INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktop, testing::ValuesIn(cases(false)), caseName);
INSTANTIATE_TEST_SUITE_P(Desktops, WithAKeyboardThatAppears, testing::ValuesIn(cases(false)), caseName);
INSTANTIATE_TEST_SUITE_P(Desktops, OnASeatlessDesktop, testing::ValuesIn(nativeCases()), caseName);

} // namespace
