#include "xvfb.hpp"

#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads the display number that Xvfb writes once it accepts connections,
// and makes a display name of it.
std::string readDisplayName(int fd)
{
    std::string name = ":";
    constexpr int timeoutMs = 20000;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) {
            throw std::runtime_error("Xvfb did not report a display");
        }
        char c = 0;
        const ssize_t count = read(fd, &c, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error("Xvfb ended before reporting a display");
        }
        if (c == '\n') {
            return name;
        }
        name += c;
    }
}

// Test code must not die on X errors about windows that went away.
int ignoreXError(Display* /*display*/, XErrorEvent* /*error*/)
{
    return 0;
}

} // namespace

Xvfb::Xvfb()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";

    // The display number comes back on descriptor 3 of the server.
    try {
        pid_ = spawnChild({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                          currentEnvironment(), {{3, fds[1]}});
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);

    try {
        displayName_ = readDisplayName(fds[0]);
    } catch (...) {
        close(fds[0]);
        kill(SIGTERM);
        throw;
    }
    close(fds[0]);

    XSetErrorHandler(ignoreXError);
    connection_ = XOpenDisplay(displayName_.c_str());
    if (connection_ == nullptr) {
        kill(SIGTERM);
        throw std::runtime_error("cannot connect to " + displayName_);
    }
}

Xvfb::~Xvfb()
{
    kill(SIGTERM);
}

void Xvfb::kill(int signal)
{
    if (connection_ != nullptr) {
        XCloseDisplay(connection_);
        connection_ = nullptr;
    }
    if (pid_ > 0) {
        ::kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}
