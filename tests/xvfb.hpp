#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <csignal>
#include <string>

// A private virtual X server on a display number it picks itself, with a
// client connection to it. Stopped on destruction.
class Xvfb {
public:
    static constexpr int screenWidth = 1280;
    static constexpr int screenHeight = 1024;

    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& displayName() const { return displayName_; }
    Display* connection() const { return connection_; }

    // Ends the server with `signal` (SIGKILL: as a crash would); this
    // client's connection is dropped first.
    void kill(int signal);

private:
    pid_t pid_ = -1;
    std::string displayName_;
    Display* connection_ = nullptr;
};
