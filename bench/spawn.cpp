/*
 * Starts child processes with posix_spawn and a given environment, and ends them by signal and
 * wait. startServer joins the steps: it makes a pipe, has spawnChild put the writing end on the
 * child's descriptor 3, and reads one line from the other end. Whoever gets a pid back must see
 * that the child is reaped, which killAndReap does.
 */
#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// posix_spawn takes null-terminated arrays of C strings.
std::vector<char*> pointersTo(const std::vector<std::string>& strings)
{
    // The pointers lead into `strings`, so that vector must stay alive and unchanged until the
    // spawn call has returned.
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& string : strings) {
        pointers.push_back(const_cast<char*>(string.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

pid_t spawnChild(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                 const std::map<int, int>& descriptors)
{
    if (command.empty()) {
        throw std::runtime_error("no command to start");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added: /dev/null first, then the map by
    // ascending target. A source must therefore not be a number that an earlier action has
    // replaced.
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!descriptors.contains(standard)) {
            posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                             standard == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    for (const auto& [target, source] : descriptors) {
        if (source == closedInChild) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, source, target);
        }
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    // Ignored signals and the blocked mask both survive exec; without these resets a child could
    // be deaf to SIGTERM just because its parent was.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::vector<char*> argv = pointersTo(command);
    const std::vector<char*> envp = pointersTo(environment);
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (result != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    return pid;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    return entries;
}

std::vector<std::string> loginEnvironment()
{
    std::vector<std::string> entries{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                     "LANG=C.UTF-8"};
    if (const char* home = std::getenv("HOME")) {
        entries.push_back(std::string("HOME=") + home);
    }
    return entries;
}

namespace {

// Reads byte by byte, so that nothing past the line end is taken. The timeout is for one wait, so
// it starts again with each byte.
std::string readAnnouncement(int fd, const std::string& server)
{
    std::string line;
    constexpr int timeoutMs = 20000;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) {
            throw std::runtime_error(server + " did not say it was ready");
        }
        char c = 0;
        const ssize_t count = read(fd, &c, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw std::runtime_error(server + " ended before it was ready");
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

} // namespace

StartedServer startServer(const std::vector<std::string>& command,
                          const std::vector<std::string>& environment)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    StartedServer server;
    try {
        server.pid = spawnChild(command, environment, {{3, fds[1]}});
        // While this process holds a writing end, read would not report the end of the pipe if the
        // server died. The -1 keeps the handler below from closing the same number twice.
        close(fds[1]);
        fds[1] = -1;
        server.announcement = readAnnouncement(fds[0], command.front());
    } catch (...) {
        close(fds[0]);
        if (fds[1] >= 0) {
            close(fds[1]);
        }
        killAndReap(server.pid, SIGKILL);
        throw;
    }
    close(fds[0]);
    return server;
}

void killAndReap(pid_t pid, int signal)
{
    // kill takes 0 and negative numbers as groups of processes, so a pid that was never set must
    // not reach it.
    if (pid > 0) {
        kill(pid, signal);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}
