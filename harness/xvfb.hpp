#pragma once

#include "child_process.hpp"
#include "screen.hpp"

#include <X11/Xlib.h>

#include <memory>
#include <string>

// A private virtual X server on a display number it picks itself, with a
// client connection to it. Stopped on destruction.
class Xvfb : public ProgramScreen {
public:
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 1024;

    Xvfb();
    ~Xvfb() override;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    Xvfb(Xvfb&&) = delete;
    Xvfb& operator=(Xvfb&&) = delete;

    Display* connection() const { return connection_; }

    // Ends the server with `signal` (SIGKILL: as a crash would); this
    // client's connection is dropped first.
    void kill(int signal);
    // Sends `signal` to the server process alone (SIGSTOP: a server that
    // stops answering; SIGCONT brings it back).
    void sendSignal(int signal) const { server_->sendSignal(signal); }

    std::vector<std::string> clientEnvironment() const { return {"DISPLAY=" + displayName_}; }
    std::optional<ShownWindow> captureProgramWindow() override;
    std::chrono::milliseconds pollInterval() const override { return std::chrono::milliseconds(20); }

    // The window of the last capture that found one.
    Window shownWindow() const { return shownWindow_; }
    // A window's contents as the server holds them.
    Image captureWindow(Window window) const;

private:
    std::unique_ptr<ChildProcess> server_;
    std::string displayName_;
    Display* connection_ = nullptr;
    Window shownWindow_ = 0;
};
