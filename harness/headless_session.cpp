// headless-session [--screen WxH] [--xvfb-only | --bus-only] [--runtime-dir DIR] [--detached] ENV_FILE
// A private Xvfb and a private session bus, as a desktop session gives its
// programs, for ./run, ./benchmark, ./run's check and the desktop drivers.
// Once both are ready it writes ENV_FILE, one NAME=VALUE a line: DISPLAY,
// XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS. It stays until SIGTERM,
// SIGINT or SIGHUP, or until its parent ends, then stops both servers and
// removes ENV_FILE.
//   --screen WxH       the Xvfb's screen (1280x1024), depth 24
//   --xvfb-only        no bus: ENV_FILE holds DISPLAY alone
//   --bus-only         no Xvfb: ENV_FILE holds XDG_RUNTIME_DIR and the bus
//   --runtime-dir DIR  the XDG_RUNTIME_DIR, where the bus listens; by
//                      default a folder of its own, removed at the end
//   --detached         stays after its parent ends (a desktop driver's
//                      start, whose stop ends it)
// Exit status 0 once stopped; 1 if a server did not start or ended by
// itself; 2 for a usage error.

#include "servers.hpp"
#include "stop_signals.hpp"
#include "temporary_folder.hpp"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* usage = "usage: headless-session [--screen WxH] [--xvfb-only | --bus-only] "
                              "[--runtime-dir DIR] [--detached] ENV_FILE";

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int /*signal*/)
{
    stopRequested = 1;
}

struct Options {
    int width = 1280;
    int height = 1024;
    bool xvfb = true;
    bool bus = true;
    std::string runtimeDir;
    bool detached = false;
    std::string envFile;
};

// A positive number of at most five digits, or 0.
int dimension(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return std::stoi(text);
}

std::optional<Options> parse(std::span<char*> arguments)
{
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--screen" && hasValue) {
            const std::string size = arguments[++i];
            const std::size_t x = size.find('x');
            options.width = dimension(size.substr(0, x));
            options.height = x == std::string::npos ? 0 : dimension(size.substr(x + 1));
            if (options.width == 0 || options.height == 0) {
                return std::nullopt;
            }
        } else if (argument == "--xvfb-only" && options.xvfb) {
            options.bus = false;
        } else if (argument == "--bus-only" && options.bus) {
            options.xvfb = false;
        } else if (argument == "--runtime-dir" && hasValue) {
            options.runtimeDir = arguments[++i];
        } else if (argument == "--detached") {
            options.detached = true;
        } else if (i + 1 == arguments.size() && !argument.starts_with("-")) {
            options.envFile = argument;
        } else {
            return std::nullopt;
        }
    }
    if (options.envFile.empty()) {
        return std::nullopt;
    }
    return options;
}

// One of the session's servers.
struct Server {
    std::string name;
    StartedServer started;
    bool endReported = false;
};

// After a server has ended: the Xvfb's leftovers go.
void cleanUpAfter(const Server& server, int status)
{
    if (server.name == "Xvfb" && WIFSIGNALED(status)) {
        removeDisplayLeftovers(server.started.announcement);
    }
}

// Writes the entries to `path` at once (a rename): a reader finds all of
// them or no file.
void writeEnvFile(const std::string& path, const std::vector<std::string>& entries)
{
    const std::string partial = path + ".partial";
    {
        std::ofstream file(partial);
        for (const std::string& entry : entries) {
            if (entry.find_first_of(" \t\n'\"") != std::string::npos) {
                std::string message = "cannot write " + entry;
                message += ": it holds a space or quote";
                throw std::runtime_error(message);
            }
            file << entry << "\n";
        }
        if (!file.flush()) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::filesystem::rename(partial, path);
}

// Waits for a stop signal; a server that ends first is reported once.
// Returns whether every server still ran.
bool waitForStop(std::vector<Server>& servers)
{
    const sigset_t waited = blockStopSignalsAndChildEnds();
    bool allRan = true;
    while (stopRequested == 0) {
        for (Server& server : servers) {
            if (!server.endReported && server.started.process->hasExited()) {
                const int status = server.started.process->stop(SIGTERM);
                std::cerr << "headless-session: " << server.name << " ended by itself (" << describe(status)
                          << ")\n";
                cleanUpAfter(server, status);
                server.endReported = true;
                allRan = false;
            }
        }
        siginfo_t info{};
        if (sigwaitinfo(&waited, &info) > 0 && info.si_signo != SIGCHLD) {
            stopRequested = 1;
        }
    }
    return allRan;
}

// SIGTERM to each server (and SIGCONT, should one be stopped), then the
// wait for each, with SIGKILL for one that takes too long.
void stopServers(std::vector<Server>& servers)
{
    for (Server& server : servers) {
        if (!server.started.process->hasExited()) {
            server.started.process->sendSignal(SIGTERM);
            server.started.process->sendSignal(SIGCONT);
        }
    }
    for (Server& server : servers) {
        if (!server.endReported) {
            cleanUpAfter(server, server.started.process->stop(SIGTERM, std::chrono::seconds(5)));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = parse(std::span<char*>(argv, static_cast<std::size_t>(argc)));
    if (!options) {
        std::cerr << usage << "\n";
        return 2;
    }
    // A stop signal ends the wait for the servers too: it interrupts a start.
    struct sigaction action = {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopSignals) {
        sigaction(signal, &action, nullptr);
    }
    // A closed output must not end it before its servers.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    if (!options->detached) {
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            return 1;
        }
    }

    std::vector<Server> servers;
    std::optional<TemporaryFolder> ownRuntimeDir;
    int status = 0;
    try {
        std::vector<std::string> entries;
        if (options->xvfb) {
            servers.push_back({"Xvfb", startXvfb(options->width, options->height, Stream::Inherited)});
            entries.push_back("DISPLAY=:" + servers.back().started.announcement);
        }
        if (options->bus) {
            std::string runtimeDir = options->runtimeDir;
            if (runtimeDir.empty()) {
                runtimeDir = ownRuntimeDir.emplace("headless-session").path();
            }
            servers.push_back({"dbus-daemon", startSessionBus(runtimeDir, Stream::Inherited)});
            entries.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
            entries.push_back("DBUS_SESSION_BUS_ADDRESS=" + servers.back().started.announcement);
        }
        writeEnvFile(options->envFile, entries);
        std::cout << "headless-session: ready:";
        for (const std::string& entry : entries) {
            std::cout << " " << entry;
        }
        std::cout << '\n' << std::flush;
        status = waitForStop(servers) ? 0 : 1;
        std::filesystem::remove(options->envFile);
    } catch (const std::exception& error) {
        // Asked to stop during a start, it has nothing to report.
        if (stopRequested == 0) {
            std::cerr << "headless-session: " << error.what() << '\n';
        }
        status = 1;
    }
    stopServers(servers);
    return status;
}
