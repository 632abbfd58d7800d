/*
 * Runs a desktop's driver program, one process per command, and turns its exit status and output
 * into results. Each command run here goes through runDriver, which sets the environment, the
 * process group and the time limit. The static functions need no running desktop, while an object
 * passes its state folder along, so that separate driver processes work on the same desktop.
 * start() comes first: clientEnvironment reads the env file it leaves in that folder, and the
 * destructor sends stop only after it.
 */
#include "desktop_driver.hpp"

#include "child_process.hpp"
#include "spawn.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::string driverPath(const std::string& desktop, const std::string& folder = {})
{
    return (folder.empty() ? std::string(DESKTOP_DRIVERS) : folder) + "/" + desktop;
}

DriverAnswer runDriver(const std::string& driverFile, const std::string& command, const std::string& state,
                       const std::vector<std::string>& arguments)
{
    const std::string desktop = std::filesystem::path(driverFile).filename();
    std::vector<std::string> commandLine{driverFile, command};
    // The arguments are positional: the state folder comes before the command's own. `paths` has
    // none, and an empty string would still count as an argument.
    if (!state.empty()) {
        commandLine.push_back(state);
    }
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    // A login's bare environment, the folder of the helpers built for the
    // drivers (kwin-input), the build's headless-session and process-keeper.
    // Its own process group: a driver that hangs is ended with its commands;
    // what its start left running, the stop that follows ends.
    std::vector<std::string> environment = loginEnvironment();
    // The macros are string literals, joined to the names at compile time.
    environment.emplace_back("SDL_TEST_DESKTOP_HELPERS=" DESKTOP_HELPERS);
    environment.emplace_back("SDL_TEST_HEADLESS_SESSION=" HEADLESS_SESSION);
    environment.emplace_back("SDL_TEST_PROCESS_KEEPER=" PROCESS_KEEPER);
    ChildProcess driver(commandLine, {environment, Stream::Captured, Stream::Captured, {}, true});
    // The wait also drains both streams, so a driver with much to say does not stall on a full
    // pipe.
    if (const std::optional<int> status = driver.waitForExit(DesktopDriver::commandTimeout)) {
        return {exitStatusOf(*status), driver.output(), driver.error()};
    }
    // Reaches the whole group, and reads what is left in the pipes, so the answer below holds the
    // output up to the kill.
    driver.stop(SIGKILL);
    // The reason follows the driver's own errors, such as "NAME start: killed after 90 s"; the
    // count is in seconds because commandTimeout is.
    return {-1, driver.output(),
            driver.error() + desktop + " " + command + ": killed after " +
                std::to_string(DesktopDriver::commandTimeout.count()) + " s\n"};
}

} // namespace

std::vector<std::string> DesktopDriver::desktops(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? DESKTOP_DRIVERS : folder)) {
        // Leaves out subfolders and files that cannot be run, such as notes or shared data beside
        // the drivers.
        if (entry.is_regular_file() && access(entry.path().c_str(), X_OK) == 0) {
            names.push_back(entry.path().filename());
        }
    }
    // The directory's order is unspecified; sorting makes the list the same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<DesktopPath> DesktopDriver::paths(const std::string& desktop, const std::string& folder)
{
    const DriverAnswer answer = runDriver(driverPath(desktop, folder), "paths", "", {});
    std::vector<DesktopPath> found;
    if (answer.status != 0) {
        return found;
    }
    std::istringstream lines(answer.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        DesktopPath path;
        // One path a line, split at white space: "x11 A=1 B=2" gives the name x11 and two entries,
        // so a value cannot hold a space. A blank line has no name and is skipped.
        if (!(words >> path.name)) {
            continue;
        }
        for (std::string entry; words >> entry;) {
            path.environment.push_back(entry);
        }
        found.push_back(path);
    }
    return found;
}

std::string DesktopDriver::driverFile(const std::string& desktop, const std::string& folder)
{
    return driverPath(desktop, folder);
}

DesktopDriver::DesktopDriver(const std::string& desktop) : DesktopDriver(desktop, driverPath(desktop)) {}

DesktopDriver::DesktopDriver(std::string name, std::string driverFile)
    : desktop_(std::move(name)), driverFile_(std::move(driverFile)), state_("sdl-test-desktop"),
      scratch_("sdl-test-capture")
{
}

DesktopDriver::~DesktopDriver()
{
    // Runs while state_ still exists: members are destroyed after this body, so the driver finds
    // its folder when it stops the desktop.
    if (started_) {
        run("stop");
    }
}

DriverAnswer DesktopDriver::start(const std::string& layout)
{
    // No layout becomes no argument at all, not an empty one. The explicit vectors select the
    // other overload.
    return start(layout.empty() ? std::vector<std::string>{} : std::vector<std::string>{layout});
}

DriverAnswer DesktopDriver::start(const std::vector<std::string>& arguments)
{
    // stop is called however start ended: a desktop may be half started.
    started_ = true;
    return run("start", arguments);
}

// Leaves started_ alone: a "start" sent through here instead of start() gets no stop from the
// destructor.
DriverAnswer DesktopDriver::run(const std::string& command, const std::vector<std::string>& arguments) const
{
    return runDriver(driverFile_, command, state_.path(), arguments);
}

std::vector<std::string> DesktopDriver::commandLine(const std::string& command) const
{
    // The same order as in runDriver, so arguments can be appended. The environment, process group
    // and time limit are then the caller's affair.
    return {driverFile_, command, state_.path()};
}

std::vector<std::string> DesktopDriver::clientEnvironment(const DesktopPath& path) const
{
    std::vector<std::string> entries;
    // Without the file, as before start(), the loop ends at once and only the entries added below
    // are returned.
    std::ifstream file(state_.path() + "/env");
    for (std::string line; std::getline(file, line);) {
        if (line.find('=') != std::string::npos) {
            entries.push_back(line);
        }
    }
    if (path.name == "wayland") {
        entries.emplace_back("SDL_VIDEODRIVER=wayland");
    } else if (path.name == "x11" || path.name == "xwayland") {
        // Xwayland is an X server to its clients, so both names need SDL's x11 driver. The name
        // "default" matches neither branch and adds nothing.
        entries.emplace_back("SDL_VIDEODRIVER=x11");
    }
    entries.insert(entries.end(), path.environment.begin(), path.environment.end());
    return entries;
}

std::optional<ShownWindow> DesktopDriver::captureProgramWindow()
{
    std::string videoPath = run("video-path").output;
    if (videoPath.empty()) {
        return std::nullopt;
    }
    // "ab\n" has its last other character at 1, so the erase starts at 2 and leaves "ab". With
    // newlines alone, npos + 1 wraps to 0 and everything goes.
    videoPath.erase(videoPath.find_last_not_of('\n') + 1);
    // Captures share one file name, so a caller that wants to keep a picture copies it before the
    // next capture.
    if (run("capture", {lastCaptureFile()}).status != 0) {
        return std::nullopt;
    }
    return ShownWindow{videoPath, readPpmFile(lastCaptureFile())};
}

bool DesktopDriver::captureFrame(const std::string& file) const
{
    // False covers the answer `cannot`, any other failure and a driver killed at its time limit
    // (-1) alike.
    return run("capture-frame", {file}).status == 0;
}
