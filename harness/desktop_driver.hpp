#pragma once

// One desktop of tests/desktops, started headless by its driver, for the
// tests and the benchmark alike. A driver is run as
//   tests/desktops/NAME COMMAND STATE_DIR [ARGS...]
// with a login's bare environment, one process per command; it speaks for
// its desktop: what it shows, how its user types, closes, minimises and
// resizes.

#include "screen.hpp"
#include "temporary_folder.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What a driver answered to one command.
struct DriverAnswer {
    int status = -1; // exit status, or -1 when it did not end by itself in time
    std::string output;
    std::string error;
};

// A way for a client to reach a desktop, as its driver's `paths` lists it.
struct DesktopPath {
    // "x11", "xwayland" or "wayland"; or "default": no SDL_VIDEODRIVER, so
    // that SDL picks the path itself.
    std::string name;
    // More of the client's environment on this path (NAME=VALUE).
    std::vector<std::string> environment;
};

class DesktopDriver : public ProgramScreen {
public:
    // The exit status of a driver whose desktop cannot do that.
    static constexpr int cannot = 3;
    // A driver command that takes longer is killed and counts as failed.
    static constexpr std::chrono::seconds commandTimeout{90};

    // The desktops that have a driver: each executable file in tests/desktops,
    // or in `folder` (tests/console/desktops: the compositors in VMs).
    static std::vector<std::string> desktops(const std::string& folder = {});
    // A desktop's paths, from its driver (in `folder`); none if the driver fails.
    static std::vector<DesktopPath> paths(const std::string& desktop, const std::string& folder = {});
    // The driver's file of a desktop (in `folder`).
    static std::string driverFile(const std::string& desktop, const std::string& folder = {});

    // Makes the desktop's state folder; start() starts it.
    explicit DesktopDriver(const std::string& desktop);
    // A display that speaks the drivers' protocol from elsewhere: the console
    // VMs of tests/console.
    DesktopDriver(std::string name, std::string driverFile);
    // Stops the desktop, if started, and removes its state folder.
    ~DesktopDriver() override;
    DesktopDriver(const DesktopDriver&) = delete;
    DesktopDriver& operator=(const DesktopDriver&) = delete;
    DesktopDriver(DesktopDriver&&) = delete;
    DesktopDriver& operator=(DesktopDriver&&) = delete;

    const std::string& name() const { return desktop_; }
    // Starts the desktop with one output at scale 1, or in `layout`
    // ("two-outputs", "scale-2"); a driver that cannot answers `cannot`.
    DriverAnswer start(const std::string& layout = {});
    // Starts it with the driver's own arguments (the console's machine and program).
    DriverAnswer start(const std::vector<std::string>& arguments);
    // Runs one command of the driver on this desktop.
    DriverAnswer run(const std::string& command, const std::vector<std::string>& arguments = {}) const;
    // The command line of one command of the driver on this desktop, for a
    // caller that runs it itself (a VM's `exec`, which runs the program in
    // the guest).
    std::vector<std::string> commandLine(const std::string& command) const;

    // What a client of the desktop on `path` needs: what the env file that
    // start wrote gives (its display, socket, runtime folder, bus),
    // SDL_VIDEODRIVER (x11 on x11 and xwayland, wayland on wayland, none by
    // default) and the path's own entries.
    std::vector<std::string> clientEnvironment(const DesktopPath& path) const;
    // Asks `video-path`, then `capture`.
    std::optional<ShownWindow> captureProgramWindow() override;
    std::chrono::milliseconds pollInterval() const override { return std::chrono::milliseconds(200); }

    // The PPM file of the last capture that succeeded.
    std::string lastCaptureFile() const { return scratch_.path() + "/capture.ppm"; }
    // Writes the window with the desktop's decorations to `file` as PPM, where
    // the driver can (`capture-frame`); false where it cannot.
    bool captureFrame(const std::string& file) const;

private:
    std::string desktop_;
    std::string driverFile_;
    TemporaryFolder state_;
    TemporaryFolder scratch_; // the captures: the state folder is the driver's
    bool started_ = false;
};
