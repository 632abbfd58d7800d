#include "xvfb.hpp"

#include "spawn.hpp"

#include <stdexcept>

namespace {

// Test code must not die on X errors about windows that went away.
int ignoreXError(Display* /*display*/, XErrorEvent* /*error*/)
{
    return 0;
}

} // namespace

Xvfb::Xvfb()
{
    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
    // The server writes its display number on descriptor 3 once it listens.
    const StartedServer server =
        startServer({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                    currentEnvironment());
    pid_ = server.pid;
    displayName_ = ":" + server.announcement;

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
    killAndReap(pid_, signal);
    pid_ = -1;
}
