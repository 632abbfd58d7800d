/*
 * Starts a display server and a session bus that announce themselves on descriptor 3, and clears
 * what a killed X server left. The cleanup asks the kernel's socket list first, then the pid in
 * the lock, and deletes only when neither shows a live owner.
 */
#include "servers.hpp"

#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

bool displayServed(const std::string& number)
{
    std::ifstream sockets("/proc/net/unix");
    // The kernel lists an abstract socket's name with a leading @. Matching through to the line's
    // end keeps display 1 from matching 10.
    const std::string name = " @/tmp/.X11-unix/X" + number;
    for (std::string line; std::getline(sockets, line);) {
        if (line.ends_with(name)) {
            return true;
        }
    }
    return false;
}

} // namespace

StartedServer startXvfb(int width, int height, Stream error)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server writes its display number on descriptor 3 once it listens.
    return startServer({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                       currentEnvironment(), error);
}

StartedServer startSessionBus(const std::string& folder, Stream error)
{
    // dbus-daemon writes its address on descriptor 3 once it listens.
    const std::string config = std::string("--config-file=") + SESSION_BUS_CONFIG;
    return startServer({"dbus-daemon", config, "--address=unix:path=" + folder + "/bus", "--nofork",
                        "--nopidfile", "--print-address=3"},
                       loginEnvironment(), error);
}

void removeDisplayLeftovers(const std::string& number)
{
    if (displayServed(number)) {
        return;
    }
    const std::string lock = "/tmp/.X" + number + "-lock";
    std::error_code ignored;
    if (std::ifstream file(lock); file) {
        pid_t holder = 0;
        // Signal 0 only tests for existence; EPERM means the process exists but may not be
        // signalled. A lock without a readable pid counts as stale.
        if (file >> holder && holder > 0 && (kill(holder, 0) == 0 || errno == EPERM)) {
            return;
        }
        std::filesystem::remove(lock, ignored);
    }
    std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
}
