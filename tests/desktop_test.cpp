// The built program on the desktops people run: X11 window managers on Xvfb,
// and Wayland compositors through XWayland and natively. Each desktop is
// started headless, driven and stopped by its driver in tests/desktops/,
// which speaks for the desktop: what it shows, how its user types, closes,
// minimises and resizes.

#include "image_file.hpp"
#include "process_cpu.hpp"
#include "running_program.hpp"
#include "spawn.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A frame costs about 1 ms of llvmpipe's time at 60 a second; a loop that
// spins without waiting for the display takes a whole core.
constexpr double maxCpuPercent = 50.0;
// What the driver answers when its desktop cannot do a thing.
constexpr int unsupported = 3;

struct DriverResult {
    int status = -1; // exit status, or -1 when the driver did not end
    std::string output;
    std::string error;
};

// One desktop, started in its own state folder, stopped on destruction.
class Desktop {
public:
    explicit Desktop(std::string name) : driver_(SOURCE_DIR "/tests/desktops/" + std::move(name))
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sdl-test-desktop-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            state_ = pattern;
        }
    }
    ~Desktop()
    {
        if (!state_.empty()) {
            run("stop");
            std::filesystem::remove_all(state_);
        }
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Runs one command of the driver on this desktop, with a login's
    // environment and the folder of the helpers built for the drivers.
    DriverResult run(const std::string& command, const std::vector<std::string>& arguments = {}) const
    {
        std::vector<std::string> commandLine{driver_, command, state_};
        commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = loginEnvironment();
        environment.emplace_back("SDL_TEST_DESKTOP_HELPERS=" DESKTOP_HELPERS);
        ChildProcess driver(commandLine, {environment});
        const std::optional<int> status = driver.waitForExit(std::chrono::seconds(90));
        return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, driver.output(), driver.error()};
    }

    // What a client of the desktop needs: its display, socket, runtime folder.
    std::vector<std::string> clientEnvironment() const
    {
        std::vector<std::string> entries;
        std::ifstream file(state_ + "/env");
        for (std::string line; std::getline(file, line);) {
            if (line.find('=') != std::string::npos) {
                entries.push_back(line);
            }
        }
        return entries;
    }

    bool madeItsFolder() const { return !state_.empty(); }

private:
    std::string driver_;
    std::string state_;
};

struct DesktopCase {
    const char* desktop = nullptr;
    // "x11", "xwayland" or "wayland"; or "default": no SDL_VIDEODRIVER, so
    // that SDL picks the path itself.
    const char* path = nullptr;
    // Whether the desktop keeps a window within the fixed size it asks for
    // when told to resize it; sway sets the size it is told.
    bool honoursSizeHints = true;
    // An SDL setting that works around a known SDL limitation on this desktop.
    const char* sdlWorkaround = nullptr;
};

class OnDesktop : public testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop_.madeItsFolder());
        const auto started = std::chrono::steady_clock::now();
        const DriverResult start = desktop_.run("start");
        ASSERT_EQ(start.status, 0) << "the desktop did not start:\n" << start.error;
        RecordProperty(
            "start_seconds",
            std::to_string(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
    }

    bool wayland() const { return std::string(GetParam().path) == "wayland"; }
    bool sdlPicksThePath() const { return std::string(GetParam().path) == "default"; }

    ChildProcess& startProgram()
    {
        std::vector<std::string> environment = desktop_.clientEnvironment();
        environment.emplace_back("PATH=/usr/bin:/bin");
        if (!sdlPicksThePath()) {
            environment.emplace_back(wayland() ? "SDL_VIDEODRIVER=wayland" : "SDL_VIDEODRIVER=x11");
        }
        if (GetParam().sdlWorkaround != nullptr) {
            environment.emplace_back(GetParam().sdlWorkaround);
        }
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{SDL_TEST_EXECUTABLE},
                                                  ChildOptions{environment});
        return *program_;
    }

    // Waits until the desktop shows the window with the test picture, and
    // checks that it came through the expected path: a native Wayland
    // window, or an X client (no silent fall-back from one to the other).
    void expectPictureShown(const char* when)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        std::string differences = "no window titled \"SDL Test\"";
        std::string shell;
        const std::string capture = std::filesystem::temp_directory_path() /
                                    ("sdl-test-capture-" + std::to_string(getpid()) + ".ppm");
        while (std::chrono::steady_clock::now() < deadline && !program_->hasExited()) {
            shell = desktop_.run("shell").output;
            if (!shell.empty() && desktop_.run("capture", {capture}).status == 0) {
                const Image seen = readImageFile(capture);
                differences = differencesFromTestPicture(seen.pixels, seen.width, seen.height);
                if (differences.empty()) {
                    break;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
        std::filesystem::remove(capture);
        EXPECT_EQ(differences, "") << when << "; stderr:\n" << program_->error();
        if (sdlPicksThePath()) {
            EXPECT_TRUE(shell == "wayland\n" || shell == "x11\n") << "the window that SDL opened, " << when;
            RecordProperty("video_path", shell.substr(0, shell.find('\n')));
        } else {
            EXPECT_EQ(shell, wayland() ? "wayland\n" : "x11\n") << "the window that SDL opened, " << when;
        }
    }

    Desktop desktop_{GetParam().desktop};
    std::unique_ptr<ChildProcess> program_;
};

TEST_P(OnDesktop, ShowsThePictureKeepsItsSizeIdlesMinimisedAndEndsOnEscape)
{
    startProgram();
    expectPictureShown("after start");
    RecordProperty("cpu_percent_shown", std::to_string(cpuPercentOver(program_->pid(), 3s)));

    const DriverResult resize = GetParam().honoursSizeHints ? desktop_.run("resize", {"1000", "700"})
                                                            : DriverResult{unsupported, "", ""};
    if (resize.status != unsupported) {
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

    const DriverResult minimise = desktop_.run("minimise");
    if (minimise.status != unsupported) {
        ASSERT_EQ(minimise.status, 0) << minimise.error;
        const double cpu = cpuPercentOver(program_->pid(), 3s);
        RecordProperty("cpu_percent_minimised", std::to_string(cpu));
        EXPECT_LT(cpu, maxCpuPercent) << "minimised";
        EXPECT_FALSE(program_->hasExited()) << program_->error();
        const DriverResult restore = desktop_.run("restore");
        ASSERT_EQ(restore.status, 0) << restore.error;
        expectPictureShown("after minimise and restore");
    }

    const DriverResult key = desktop_.run("key", {"Escape"});
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program_, 20s);
}

TEST_P(OnDesktop, EndsOnTheDesktopsClose)
{
    startProgram();
    expectPictureShown("after start");
    const DriverResult close = desktop_.run("close");
    EXPECT_EQ(close.status, 0) << close.error;
    expectNormalEnd(*program_, 20s);
}

// With no SDL_VIDEODRIVER, SDL picks the path itself on a Wayland compositor
// that also runs Xwayland: SDL 2.26 takes X11; SDL 3 (under sdl2-compat)
// takes native Wayland where the compositor offers wp_fifo_v1 (KWin 6) and
// X11 where not (sway 1.12). Whichever it takes, the picture must show and
// Escape must end the run; the path taken is recorded as video_path.
using OnDesktopByDefault = OnDesktop;

std::string caseName(const testing::TestParamInfo<DesktopCase>& info)
{
    return std::string(info.param.desktop) + "_" + info.param.path;
}

TEST_P(OnDesktopByDefault, ShowsThePictureOnThePathSdlPicksAndEndsOnEscape)
{
    startProgram();
    expectPictureShown("after start");
    const DriverResult key = desktop_.run("key", {"Escape"});
    EXPECT_EQ(key.status, 0) << key.error;
    expectNormalEnd(*program_, 20s);
}

INSTANTIATE_TEST_SUITE_P(Desktops, OnDesktopByDefault,
                         testing::Values(DesktopCase{"mutter", "default"}, DesktopCase{"kwin", "default"},
                                         DesktopCase{"sway", "default", false}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(
    Desktops, OnDesktop,
    testing::Values(DesktopCase{"openbox", "x11"}, DesktopCase{"xfwm4", "x11"}, DesktopCase{"i3", "x11"},
                    DesktopCase{"mutter", "xwayland"},
                    // mutter draws no decorations for Wayland clients: SDL
                    // draws its own through libdecor, as for GNOME's users.
                    DesktopCase{"mutter", "wayland"}, DesktopCase{"kwin", "xwayland"},
                    DesktopCase{"kwin", "wayland"}, DesktopCase{"sway", "xwayland", false},
                    // SDL 2.26 sends no size limits for a fixed-size window
                    // when the compositor draws its decorations, and sway
                    // then tiles it to the whole output; through libdecor
                    // it sends them, and the window floats at 800x600.
                    // SDL 3 (sdl2-compat) sends them either way.
                    DesktopCase{"sway", "wayland", false, "SDL_VIDEO_WAYLAND_PREFER_LIBDECOR=1"}),
    caseName);

} // namespace
