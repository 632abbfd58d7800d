#include "desktop_driver.hpp"

#include "child_process.hpp"
#include "spawn.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

std::string driverPath(const std::string& desktop)
{
    return std::string(DESKTOP_DRIVERS) + "/" + desktop;
}

DriverAnswer runDriver(const std::string& desktop, const std::string& command, const std::string& state,
                       const std::vector<std::string>& arguments)
{
    std::vector<std::string> commandLine{driverPath(desktop), command};
    if (!state.empty()) {
        commandLine.push_back(state);
    }
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    // Its own process group: a driver that hangs is ended with all it started.
    ChildProcess driver(commandLine, {loginEnvironment(), Stream::Captured, Stream::Captured, {}, true});
    if (const std::optional<int> status = driver.waitForExit(DesktopDriver::commandTimeout)) {
        return {exitStatusOf(*status), driver.output(), driver.error()};
    }
    driver.stop(SIGKILL);
    return {-1, driver.output(),
            driver.error() + desktop + " " + command + ": killed after " +
                std::to_string(DesktopDriver::commandTimeout.count()) + " s\n"};
}

// What today's drivers do not say yet. Delete this once they do, and call
// `ask` in its place:
// - `paths`: a Wayland compositor's driver (one that lists `wayland`) lists
//   `default` too, and sway's wayland line carries
//   SDL_VIDEO_WAYLAND_PREFER_LIBDECOR=1. SDL 2.26 sends no size limits for a
//   fixed-size window when the compositor draws its decorations, and sway
//   then tiles it to the whole output; through libdecor it sends them, and
//   the window floats at 800x600. SDL 3 (sdl2-compat) sends them either way.
// - `resize` on sway answers 3: sway sets the size it is told, and today's
//   driver does so and answers 0.
DriverAnswer untilTheDriversSaySo(const std::string& desktop, const std::string& command,
                                  const std::function<DriverAnswer()>& ask)
{
    if (desktop == "sway" && command == "resize") {
        return {DesktopDriver::cannot, "", "sway sets the size it is told\n"};
    }
    DriverAnswer answer = ask();
    if (command != "paths" || answer.status != 0) {
        return answer;
    }
    std::istringstream lines(answer.output);
    std::string amended;
    bool wayland = false;
    bool byDefault = false;
    for (std::string line; std::getline(lines, line);) {
        wayland = wayland || line == "wayland" || line.starts_with("wayland ");
        byDefault = byDefault || line == "default" || line.starts_with("default ");
        if (desktop == "sway" && line == "wayland") {
            line += " SDL_VIDEO_WAYLAND_PREFER_LIBDECOR=1";
        }
        amended += line + "\n";
    }
    if (wayland && !byDefault) {
        amended += "default\n";
    }
    answer.output = amended;
    return answer;
}

} // namespace

std::vector<std::string> DesktopDriver::desktops()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(DESKTOP_DRIVERS)) {
        if (entry.is_regular_file() && access(entry.path().c_str(), X_OK) == 0) {
            names.push_back(entry.path().filename());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<DesktopPath> DesktopDriver::paths(const std::string& desktop)
{
    const DriverAnswer answer =
        untilTheDriversSaySo(desktop, "paths", [&desktop] { return runDriver(desktop, "paths", "", {}); });
    std::vector<DesktopPath> found;
    if (answer.status != 0) {
        return found;
    }
    std::istringstream lines(answer.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        DesktopPath path;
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

std::vector<std::string> DesktopDriver::pathEnvironment(const DesktopPath& path)
{
    std::vector<std::string> entries;
    if (path.name == "wayland") {
        entries.emplace_back("SDL_VIDEODRIVER=wayland");
    } else if (path.name == "x11" || path.name == "xwayland") {
        entries.emplace_back("SDL_VIDEODRIVER=x11");
    }
    entries.insert(entries.end(), path.environment.begin(), path.environment.end());
    return entries;
}

DesktopDriver::DesktopDriver(std::string desktop)
    : desktop_(std::move(desktop)), state_("sdl-test-desktop"), scratch_("sdl-test-capture")
{
}

DesktopDriver::~DesktopDriver()
{
    if (started_) {
        run("stop");
    }
}

DriverAnswer DesktopDriver::start()
{
    // stop is called however start ended: a desktop may be half started.
    started_ = true;
    return run("start");
}

DriverAnswer DesktopDriver::run(const std::string& command, const std::vector<std::string>& arguments) const
{
    return untilTheDriversSaySo(desktop_, command,
                                [&] { return runDriver(desktop_, command, state_.path(), arguments); });
}

std::vector<std::string> DesktopDriver::clientEnvironment() const
{
    std::vector<std::string> entries;
    std::ifstream file(state_.path() + "/env");
    for (std::string line; std::getline(file, line);) {
        if (line.find('=') != std::string::npos) {
            entries.push_back(line);
        }
    }
    return entries;
}

std::optional<ShownWindow> DesktopDriver::captureProgramWindow()
{
    std::string shell = run("shell").output;
    if (shell.empty()) {
        return std::nullopt;
    }
    shell.erase(shell.find_last_not_of('\n') + 1);
    if (run("capture", {lastCaptureFile()}).status != 0) {
        return std::nullopt;
    }
    return ShownWindow{shell, readPpmFile(lastCaptureFile())};
}

bool DesktopDriver::captureFrame(const std::string& file) const
{
    return run("capture-frame", {file}).status == 0;
}
