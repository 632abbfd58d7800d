// The built program on the Linux console, with no display server: SDL's
// KMSDRM backend in a qemu VM of each Debian release, with a virtual GPU and
// keyboard. tests/console/console starts and stops the VM, reads its scanout
// and presses its keys (the desktop drivers' protocol), and runs the program
// inside the guest, where its status and output are read back.
//
// Each case boots a VM of its own from the release's cached image and
// records its figures (machine, boot_seconds, verdict, status) as GoogleTest
// properties, which scripts/console-report turns into docs/console.md.
// SDL_TEST_CONSOLE_PROGRAM names a package (.deb) to install with apt in the
// guest instead of the build's program.

#include "desktop_driver.hpp"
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

class ConsolePicture : public OnConsole,
                       public testing::WithParamInterface<std::tuple<std::string, PictureCase>> {};

TEST_P(ConsolePicture, ExactScanoutThenEscapeEndsWithStatusZero)
{
    const auto& [release, row] = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot(release + "/full/" + row.gpu));
    ASSERT_EQ(machine_->run("program", row.entries).status, 0);
    const PictureSeen seen = machine_->waitForPicture("program", 60s);
    RecordProperty("verdict", seen.matches ? "exact" : seen.differences);
    EXPECT_TRUE(seen.matches) << seen.differences << "\n" << machine_->wait("program", 0s);
    // Escape all the same: how a run over a wrong screen ends is part of the finding.
    pressEscape();
    const GuestRun run = machine_->wait("program", 20s);
    RecordProperty("ended", run.state + " " + std::to_string(run.value));
    expectNormalEnd(run);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsolePicture,
                         testing::Combine(testing::ValuesIn(releases), testing::ValuesIn(pictureCases)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

// Without libgl1, with Mesa's EGL and GLES: either the exact picture, or a
// failed start that says so; never status 0 over a wrong picture.
class MinimalImage : public OnConsole,
                     public testing::WithParamInterface<std::tuple<std::string, PictureCase>> {};

TEST_P(MinimalImage, ExactPictureOrStatusOneNeverZeroOverAWrongPicture)
{
    const auto& [release, row] = GetParam();
    ASSERT_NO_FATAL_FAILURE(boot(release + "/minimal/" + row.gpu));
    ASSERT_EQ(machine_->run("program", row.entries).status, 0);
    const PictureSeen seen = machine_->waitForPicture("program", 60s);
    RecordProperty("verdict", seen.matches ? "exact" : seen.differences);
    GuestRun run = machine_->wait("program", 0s);
    if (run.state == "running") {
        pressEscape();
        run = machine_->wait("program", 20s);
    }
    RecordProperty("ended", run.state + " " + std::to_string(run.value));
    if (seen.matches) {
        expectNormalEnd(run);
    } else {
        EXPECT_FALSE(run.state == "exit" && run.value == 0)
            << "status 0 over a picture that is not the test picture: " << seen.differences;
        expectOneFailureLine(run);
        const std::string lines = programLines(run.error);
        const std::size_t lastStart = lines.find_last_of('\n', lines.size() < 2 ? 0 : lines.size() - 2);
        RecordProperty("fatal_line", lastStart == std::string::npos ? lines : lines.substr(lastStart + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Console, MinimalImage,
                         testing::Combine(testing::ValuesIn(releases), testing::ValuesIn(pictureCases)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
                         });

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
    ASSERT_NO_FATAL_FAILURE(boot(release));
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
    ASSERT_NO_FATAL_FAILURE(boot(GetParam()));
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

INSTANTIATE_TEST_SUITE_P(Console, ConsoleRelease, testing::ValuesIn(releases),
                         [](const auto& info) { return info.param; });

} // namespace
