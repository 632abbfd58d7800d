// The built program on the Linux console, with no display server: SDL's
// KMSDRM backend in a qemu VM of each Debian release, with a virtual GPU and
// keyboard. tests/console/console starts and stops the VM, reads its scanout
// and presses its keys (the desktop drivers' protocol), and runs the program
// inside the guest, where its status and output are read back.
//
// Each case boots a VM of its own from the release's cached image and
// records its figures (machine, boot_seconds, verdict, how it ended, the
// fatal line, and which of SDL's known faults that line is) as GoogleTest
// properties, which scripts/report console turns into docs/console.md.
// SDL_TEST_CONSOLE_PROGRAM names a package (.deb) to install with apt in the
// guest instead of the build's program.

#include "desktop_driver.hpp"
#include "expected_picture.hpp"
#include "suite_support.hpp"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> releases{"bookworm", "trixie", "sid"};

double secondsSince(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

std::string readWhole(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// How a program in the guest stands: running, or ended with a status or by a signal.
struct GuestRun {
    std::string state; // "running", "exit" or "signal"
    int value = -1;    // the status or the signal
    std::string output;
    std::string error;
};

std::ostream& operator<<(std::ostream& out, const GuestRun& run)
{
    return out << run.state << " " << run.value << ", stdout \"" << run.output << "\", stderr:\n"
               << run.error;
}

// One VM of a release, booted for one case.
class ConsoleMachine {
public:
    explicit ConsoleMachine(const std::string& machine) : vm_("console", SOURCE_DIR "/tests/console/console")
    {
        const char* program = std::getenv("SDL_TEST_CONSOLE_PROGRAM");
        started_ = vm_.start({machine, program != nullptr ? program : SDL_TEST_EXECUTABLE});
    }

    const DriverAnswer& started() const { return started_; }
    DesktopDriver& vm() { return vm_; }

    // Starts the program in the guest as NAME, with a console login's
    // environment and `entries`.
    DriverAnswer run(const std::string& name, const std::vector<std::string>& entries)
    {
        std::vector<std::string> arguments{name};
        arguments.insert(arguments.end(), entries.begin(), entries.end());
        return vm_.run("run", arguments);
    }

    // Waits up to `timeout` for NAME to end, and says how it stands.
    GuestRun wait(const std::string& name, std::chrono::seconds timeout)
    {
        const DriverAnswer answer = vm_.run("wait", {name, std::to_string(timeout.count()), outputs_.path()});
        GuestRun run;
        std::istringstream words(answer.output);
        words >> run.state >> run.value;
        if (answer.status != 0) {
            run.state = "unknown";
            run.error = answer.error;
            return run;
        }
        run.output = readWhole(outputs_.path() + "/stdout");
        run.error = readWhole(outputs_.path() + "/stderr");
        return run;
    }

    // Waits until NAME has logged `text`, for at most `timeout`; false if it ended first.
    bool waitForLogLine(const std::string& name, const std::string& text, std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            const GuestRun run = wait(name, 0s);
            if (run.error.find(text) != std::string::npos) {
                return true;
            }
            if (run.state != "running") {
                return false;
            }
            std::this_thread::sleep_for(500ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Polls the scanout until it is the exact test picture, for at most
    // `timeout` or until NAME ends; the last differences when it never was.
    PictureSeen waitForPicture(const std::string& name, std::chrono::seconds timeout)
    {
        PictureSeen seen;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (const std::optional<ShownWindow> shown = vm_.captureProgramWindow()) {
                seen.videoPath = shown->videoPath;
                seen.differences =
                    differencesFromTestPicture(shown->image.pixels, shown->image.width, shown->image.height);
                if (seen.differences.empty()) {
                    seen.matches = true;
                    return seen;
                }
            } else if (seen.videoPath.empty()) {
                seen.differences = "the program's framebuffer is not on the screen";
            }
            if (wait(name, 0s).state != "running") {
                return seen;
            }
            std::this_thread::sleep_for(vm_.pollInterval());
        } while (std::chrono::steady_clock::now() < deadline);
        return seen;
    }

private:
    DesktopDriver vm_;
    DriverAnswer started_;
    TemporaryFolder outputs_{"sdl-test-console"};
};

// What the libraries write of their own on the console, which is not the
// program's: SDL 3's KMSDRM backend logs each GBM format it tries, and Mesa's
// loader, on a GPU it has no driver for (bochs-display), says so before it
// takes kms_swrast. docs/platforms.md lists them.
const std::regex
    libraryLine(R"((INFO|WARN|ERROR): KMSDRM: .*|pci id for fd \d+: .*|MESA-LOADER: failed to open .*|)"
                R"(failed to load driver: .*|kmsro: driver missing)");

// The program's own lines of `error`, without the libraries'.
std::string programLines(const std::string& error)
{
    std::istringstream lines(error);
    std::string own;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, libraryLine)) {
            own += line + "\n";
        }
    }
    return own;
}

const std::string loneFailureLine = logLines({"[^\n]*"});

// The last of the program's own lines, without its time stamp: why it failed.
std::string fatalMessage(const GuestRun& run)
{
    static const std::regex lastLine(R"((?:^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n?$)");
    std::smatch found;
    const std::string lines = programLines(run.error);
    return std::regex_search(lines, found, lastLine) ? found[1].str() : std::string();
}

// SDL's faults that docs/console-faults.md follows down, each known by the
// machine and SDL it shows on and by the fatal line with which the program
// then fails its start.
struct KnownFault {
    std::regex machine; // RELEASE/IMAGE/GPU
    std::regex system;  // the guest's SDL, as `start` names it
    std::regex message; // the program's fatal line, without its time stamp
    std::string fault;  // what it is, in short
};

const std::vector<KnownFault> knownFaults{
    {std::regex(".*/virtio"), std::regex("SDL 3\\..*"),
     std::regex(R"(RenderPresent: Could not set videomode on CRTC\.)"),
     "SDL 3's KMSDRM scans out ARGB8888, which virtio-gpu's primary plane refuses"},
    {std::regex(".*/minimal/.*"), std::regex(R"(SDL 2\.\d+\.\d+[^ ]*, .*)"),
     std::regex(R"(RenderReadPixels: the first frame is not the test picture \(.*\))"),
     "SDL 2 without libgl1 gives its opengl renderer an OpenGL ES context"},
};

const KnownFault* knownFault(const std::string& machine, const std::string& system,
                             const std::string& message)
{
    for (const KnownFault& fault : knownFaults) {
        if (std::regex_match(machine, fault.machine) && std::regex_match(system, fault.system) &&
            std::regex_match(message, fault.message)) {
            return &fault;
        }
    }
    return nullptr;
}

// The machine of the cases that need the run loop to go on, on `gpu` or the
// release's own choice: virtio-gpu, but bochs-display on unstable, where SDL
// 3 on virtio-gpu ends the run at its first frame (the first of knownFaults).
std::string runningMachine(const std::string& release, const std::string& gpu = "")
{
    return release + "/full/" + (!gpu.empty() ? gpu : release == "sid" ? "bochs" : "virtio");
}

// Where the test picture lands on a screen of another size: its top-left
// part, unscaled, or how far the screen is from that.
std::string whereThePictureLands(const Image& screen)
{
    static const std::vector<Rgb> picture = renderExpectedPicture();
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    std::size_t differing = 0;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            const auto at = [](int column, int row, int width) {
                return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(column);
            };
            const bool inside = x < pictureWidth && y < pictureHeight;
            differing +=
                inside && screen.pixels[at(x, y, screen.width)] == picture[at(x, y, pictureWidth)] ? 0 : 1;
        }
    }
    if (differing == 0) {
        return "the picture's top-left " + size + ", unscaled";
    }
    return "a " + size + " screen, " + std::to_string(differing) +
           " of its pixels not the picture's top-left " + size;
}

// Status 1 with the banner and, after any progress lines, one line that says why.
void expectOneFailureLine(const GuestRun& run)
{
    EXPECT_EQ(run.state, "exit") << run;
    EXPECT_EQ(run.value, 1) << run;
    EXPECT_EQ(run.output, "starting up");
    const std::regex anyProgress("(" + logLines({"Creating window"}) + ")?(" +
                                 logLines({"Creating renderer"}) + ")?(" + logLines({"Starting run loop"}) +
                                 ")?" + loneFailureLine);
    EXPECT_TRUE(std::regex_match(programLines(run.error), anyProgress)) << run.error;
}

void expectNormalEnd(const GuestRun& run)
{
    EXPECT_EQ(run.state, "exit") << run;
    EXPECT_EQ(run.value, 0) << run;
    EXPECT_EQ(run.output, "starting up");
    EXPECT_TRUE(std::regex_match(programLines(run.error), std::regex(progressLines))) << run.error;
}

// A case on one release's machine: the image (full, minimal) and GPU it names.
class OnConsole : public testing::Test {
protected:
    void boot(const std::string& machine)
    {
        const auto started = std::chrono::steady_clock::now();
        machine_ = std::make_unique<ConsoleMachine>(machine);
        RecordProperty("machine", machine);
        machineName_ = machine;
        RecordProperty("boot_seconds", std::to_string(secondsSince(started)));
        ASSERT_EQ(machine_->started().status, 0) << machine_->started().error;
        // After `ready in`: how the image was had and the boot took, and what the guest runs.
        std::istringstream lines(machine_->started().output);
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        RecordProperty("start", line);
        std::getline(lines, line);
        RecordProperty("system", line);
        system_ = line.substr(line.find(' ') + 1);
    }

    // Presses Escape if NAME still runs, and says how it ended.
    GuestRun endWithEscape(const std::string& name)
    {
        GuestRun run = machine_->wait(name, 0s);
        if (run.state == "running") {
            pressEscape();
            run = machine_->wait(name, 20s);
        }
        RecordProperty("ended", run.state + " " + std::to_string(run.value));
        return run;
    }

    // A run whose screen was not the test picture: it must have failed with
    // status 1 and one line, never ended with 0. Records that line, and which
    // of SDL's known faults it is; with `mustBeKnown`, one it must be.
    void expectFailedStart(const GuestRun& run, const std::string& differences, bool mustBeKnown)
    {
        EXPECT_FALSE(run.state == "exit" && run.value == 0)
            << "status 0 over a picture that is not the test picture: " << differences;
        expectOneFailureLine(run);
        const std::string message = fatalMessage(run);
        RecordProperty("fatal_line", message);
        const KnownFault* fault = knownFault(machineName_, system_, message);
        if (fault != nullptr) {
            RecordProperty("sdl_fault", fault->fault);
        }
        EXPECT_TRUE(fault != nullptr || !mustBeKnown)
            << "not the picture, and not one of SDL's known faults on " << machineName_ << " (" << system_
            << "): " << message;
    }

    // Runs the program as `name` until its run loop has started: it holds
    // the display then, whatever the screen shows (the picture is the
    // picture cases' part).
    void startRunLoop(const std::string& name, const std::vector<std::string>& entries)
    {
        ASSERT_EQ(machine_->run(name, entries).status, 0);
        ASSERT_TRUE(machine_->waitForLogLine(name, "Starting run loop", 60s)) << machine_->wait(name, 0s);
    }

    void pressEscape()
    {
        const DriverAnswer key = machine_->vm().run("key", {"Escape"});
        EXPECT_EQ(key.status, 0) << key.error;
    }

    std::unique_ptr<ConsoleMachine> machine_;
    std::string machineName_;
    std::string system_; // "SDL ..., Mesa ..., Linux ..."
};

// SDL's own choice of video and render driver, and each render driver it
// offers, on virtio-gpu; and SDL's choice on bochs-display, whose primary
// plane takes other formats.
struct PictureCase {
    std::string name;
    std::vector<std::string> entries;
    std::string gpu = "virtio";
};

void PrintTo(const PictureCase& row, std::ostream* out)
{
    *out << row.name;
}

const std::vector<PictureCase> pictureCases{
    {"sdl_choice", {}},
    {"opengl", {"SDL_VIDEODRIVER=kmsdrm", "SDL_RENDER_DRIVER=opengl"}},
    {"opengles2", {"SDL_VIDEODRIVER=kmsdrm", "SDL_RENDER_DRIVER=opengles2"}},
    {"sdl_choice_bochs", {}, "bochs"},
};

// Boots MACHINE and runs the program there with ROW's settings: either the
// exact picture on the screen and Escape ending it normally, or a failed
// start that says why; with knownFaultsOnly, only one of SDL's known faults
// may explain that.
class OnConsoleScreen : public OnConsole,
                        public testing::WithParamInterface<std::tuple<std::string, PictureCase>> {
protected:
    void expectPictureOrFailedStart(const std::string& machine, const PictureCase& row, bool knownFaultsOnly)
    {
        ASSERT_NO_FATAL_FAILURE(boot(machine));
        ASSERT_EQ(machine_->run("program", row.entries).status, 0);
        const PictureSeen seen = machine_->waitForPicture("program", 60s);
        RecordProperty("verdict", seen.matches ? "exact" : seen.differences);
        // Escape all the same: how a run over a wrong screen ends is part of the finding.
        const GuestRun run = endWithEscape("program");
        if (seen.matches) {
            expectNormalEnd(run);
        } else {
            expectFailedStart(run, seen.differences, knownFaultsOnly);
        }
    }
};

std::string pictureCaseName(const testing::TestParamInfo<std::tuple<std::string, PictureCase>>& info)
{
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

class ConsolePicture : public OnConsoleScreen {};

// With libgl1 every renderer draws the picture: only one of SDL's known
// faults may keep it off the screen, and then the run fails.
TEST_P(ConsolePicture, ExactScanoutThenEscapeEndsWithStatusZero)
{
    const auto& [release, row] = GetParam();
    expectPictureOrFailedStart(release + "/full/" + row.gpu, row, true);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsolePicture,
                         testing::Combine(testing::ValuesIn(releases), testing::ValuesIn(pictureCases)),
                         pictureCaseName);

// Without libgl1, with Mesa's EGL and GLES: either the exact picture, or a
// failed start that says so; never status 0 over a wrong picture. The
// program's own check of its first frame may fail a start that no known
// fault explains: that is what it is for.
class MinimalImage : public OnConsoleScreen {};

TEST_P(MinimalImage, ExactPictureOrStatusOneNeverZeroOverAWrongPicture)
{
    const auto& [release, row] = GetParam();
    expectPictureOrFailedStart(release + "/minimal/" + row.gpu, row, false);
}

INSTANTIATE_TEST_SUITE_P(Console, MinimalImage,
                         testing::Combine(testing::ValuesIn(releases), testing::ValuesIn(pictureCases)),
                         pictureCaseName);

class ConsoleRelease : public OnConsole, public testing::WithParamInterface<std::string> {};

// SIGTERM and SIGINT end it at once, never with status 0.
struct SignalCase {
    std::string name;
    int number = 0;
};

void PrintTo(const SignalCase& row, std::ostream* out)
{
    *out << "SIG" << row.name;
}

class ConsoleSignal : public OnConsole,
                      public testing::WithParamInterface<std::tuple<std::string, SignalCase>> {};

TEST_P(ConsoleSignal, EndsTheRunWithoutStatusZero)
{
    const auto& [release, row] = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot(runningMachine(release)));
    ASSERT_NO_FATAL_FAILURE(startRunLoop("program", {"SDL_VIDEODRIVER=kmsdrm"}));
    ASSERT_EQ(machine_->vm().run("signal", {"program", row.name}).status, 0);
    const GuestRun run = machine_->wait("program", 10s);
    RecordProperty("ended", run.state + " " + std::to_string(run.value));
    EXPECT_EQ(run.state, "signal") << run;
    EXPECT_EQ(run.value, row.number) << run;
}

INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleSignal,
    testing::Combine(testing::ValuesIn(releases),
                     testing::Values(SignalCase{"TERM", SIGTERM}, SignalCase{"INT", SIGINT})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// While one instance holds the display, a second fails at once, and the first
// goes on until Escape.
TEST_P(ConsoleRelease, SecondInstanceFailsWhileTheFirstHoldsTheDisplay)
{
    ASSERT_NO_FATAL_FAILURE(boot(runningMachine(GetParam())));
    ASSERT_NO_FATAL_FAILURE(startRunLoop("first", {"SDL_VIDEODRIVER=kmsdrm"}));
    ASSERT_EQ(machine_->run("second", {"SDL_VIDEODRIVER=kmsdrm"}).status, 0);
    const GuestRun second = machine_->wait("second", 30s);
    RecordProperty("ended", second.state + " " + std::to_string(second.value));
    expectOneFailureLine(second);
    pressEscape();
    expectNormalEnd(machine_->wait("first", 20s));
}

// No display device at all: KMSDRM named, or SDL's own choice, fails the start.
TEST_P(ConsoleRelease, NoDisplayDeviceFailsTheStart)
{
    ASSERT_NO_FATAL_FAILURE(boot(GetParam() + "/full/none"));
    for (const std::vector<std::string>& entries :
         {std::vector<std::string>{"SDL_VIDEODRIVER=kmsdrm"}, std::vector<std::string>{}}) {
        const std::string name = entries.empty() ? "sdl_choice" : "kmsdrm";
        ASSERT_EQ(machine_->run(name, entries).status, 0);
        const GuestRun run = machine_->wait(name, 30s);
        RecordProperty("ended_" + name, run.state + " " + std::to_string(run.value));
        SCOPED_TRACE(name);
        expectOneFailureLine(run);
    }
}

// A keyboard plugged in while the program runs: SDL opens it, and Escape on
// it (qemu sends it to that keyboard alone) ends the run as usual.
TEST_P(ConsoleRelease, EscapeOnAKeyboardPluggedInMidRunEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(boot(runningMachine(GetParam())));
    ASSERT_NO_FATAL_FAILURE(startRunLoop("program", {"SDL_VIDEODRIVER=kmsdrm"}));
    const DriverAnswer plugged = machine_->vm().run("plug-keyboard");
    ASSERT_EQ(plugged.status, 0) << plugged.error;
    const std::string device = plugged.output.substr(0, plugged.output.find('\n'));
    RecordProperty("keyboard", device);
    const auto asked = std::chrono::steady_clock::now();
    const std::string opened = "ls -l /proc/$(pidof sdl-test)/fd | grep -q ' " + device + "$'";
    while (machine_->vm().run("guest", {opened}).status != 0 && secondsSince(asked) < 20) {
        std::this_thread::sleep_for(500ms);
    }
    RecordProperty("opened_seconds", std::to_string(secondsSince(asked)));
    ASSERT_EQ(machine_->vm().run("guest", {opened}).status, 0) << "the program has not opened " << device;
    EXPECT_EQ(machine_->wait("program", 0s).state, "running");
    const DriverAnswer key = machine_->vm().run("key", {"Escape", "plugged"});
    EXPECT_EQ(key.status, 0) << key.error;
    const GuestRun run = machine_->wait("program", 20s);
    RecordProperty("ended", run.state + " " + std::to_string(run.value));
    expectNormalEnd(run);
}

// A screen whose modes stop at 640x480: the program's framebuffer is on it,
// and where the picture lands is recorded; the run ends as any other, or
// fails its start with one line.
TEST_P(ConsoleRelease, ScreenWithout800x600)
{
    ASSERT_NO_FATAL_FAILURE(boot(runningMachine(GetParam(), "small")));
    const DriverAnswer modes = machine_->vm().run("guest", {"cat /sys/class/drm/card*-*/modes | sort -u"});
    RecordProperty("modes", modes.output);
    ASSERT_EQ(modes.status, 0) << modes.error;
    ASSERT_FALSE(modes.output.empty());
    ASSERT_EQ(modes.output.find("800x600"), std::string::npos) << modes.output;
    ASSERT_EQ(machine_->run("program", {}).status, 0);
    // Its run loop, or its end: either way the screen is what it made of it.
    const bool looping = machine_->waitForLogLine("program", "Starting run loop", 60s);
    ASSERT_TRUE(looping || machine_->wait("program", 0s).state != "running");
    std::optional<ShownWindow> shown;
    const auto asked = std::chrono::steady_clock::now();
    while (!(shown = machine_->vm().captureProgramWindow()) &&
           machine_->wait("program", 0s).state == "running" && secondsSince(asked) < 30) {
        std::this_thread::sleep_for(machine_->vm().pollInterval());
    }
    // The first frames may still be on their way: the last one counts.
    if (shown) {
        std::this_thread::sleep_for(2s);
        if (std::optional<ShownWindow> later = machine_->vm().captureProgramWindow()) {
            shown = later;
        }
    }
    RecordProperty("verdict", shown ? whereThePictureLands(shown->image)
                                    : "the program's framebuffer is not on the screen");
    const GuestRun run = endWithEscape("program");
    if (shown) {
        expectNormalEnd(run);
    } else {
        expectOneFailureLine(run);
        RecordProperty("fatal_line", fatalMessage(run));
    }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleRelease, testing::ValuesIn(releases),
                         [](const auto& info) { return info.param; });

} // namespace
