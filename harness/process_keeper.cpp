// process-keeper keep STATE_DIR COMMAND [ARGS...]
// process-keeper stop STATE_DIR
// The one owner of what a desktop driver starts (tests/desktops), whose
// start, commands and stop are separate processes.
//   keep  runs COMMAND (the driver's start) under a keeper that stays after
//         it: the keeper is COMMAND's parent and the subreaper of all it
//         starts, so every process that COMMAND leaves running, however it
//         forked or whichever session it made, stays the keeper's
//         descendant. Exits with COMMAND's status (128 + N if signal N ended
//         it) once COMMAND has ended. The keeper writes its pid and start
//         time to STATE_DIR/keeper, and what it says to STATE_DIR/keeper.log.
//   stop  asks the keeper of STATE_DIR to end everything: SIGTERM (and
//         SIGCONT, for one stopped) to each descendant, SIGKILL after 3 s
//         to those left; then, for each X display number listed in
//         STATE_DIR/displays, the lock and socket that a killed server left.
//         Waits for the keeper to end. Exit status 1, naming them, if
//         processes outlive SIGKILL; 0 otherwise, also when no keeper runs
//         (never started, or stopped before).
// Exit status 2 for a usage error.

#include "process_cpu.hpp"
#include "servers.hpp"
#include "spawn.hpp"
#include "stop_signals.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* usage = "usage: process-keeper keep STATE_DIR COMMAND [ARGS...] | stop STATE_DIR";

// A process as /proc names it: its pid and start time (clock ticks after
// boot), so that a pid taken since by another process is never taken for it.
struct ProcessId {
    pid_t pid = 0;
    std::string startTime;
};

std::string startTimeOf(pid_t pid)
{
    const std::vector<std::string> fields = statFieldsOf(pid);
    return fields.size() > 19 && fields[0] != "Z" ? fields[19] : "";
}

bool stillRuns(const ProcessId& process)
{
    return process.pid > 0 && startTimeOf(process.pid) == process.startTime;
}

std::string keeperFile(const std::string& state)
{
    return state + "/keeper";
}

std::optional<ProcessId> recordedKeeper(const std::string& state)
{
    ProcessId keeper;
    if (std::ifstream file(keeperFile(state)); file >> keeper.pid >> keeper.startTime) {
        return keeper;
    }
    return std::nullopt;
}

// The processes, zombies aside, that descend from this one: its children as
// the kernel lists them for each thread, and theirs, down the tree.
std::vector<pid_t> descendants()
{
    std::vector<pid_t> found;
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        // A parent that ends meanwhile leaves its children to this process,
        // which the next look finds.
        std::vector<pid_t> children;
        std::error_code error;
        const std::filesystem::directory_iterator end;
        for (std::filesystem::directory_iterator task("/proc/" + std::to_string(parent) + "/task", error);
             !error && task != end; task.increment(error)) {
            std::ifstream list(task->path() / "children");
            for (pid_t child = 0; list >> child;) {
                children.push_back(child);
            }
        }
        for (const pid_t child : children) {
            const std::vector<std::string> fields = statFieldsOf(child);
            if (!fields.empty() && fields[0] != "Z") {
                found.push_back(child);
                parents.push_back(child);
            }
        }
    }
    return found;
}

void reapChildren()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Whether every descendant has gone within `timeout`, reaping those that
// end as this process's children.
bool descendantsGoneWithin(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        reapChildren();
        if (descendants().empty()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Ends every descendant; returns what outlived SIGKILL, as "PID (NAME)"s.
std::string endDescendants()
{
    for (const pid_t pid : descendants()) {
        kill(pid, SIGTERM);
        kill(pid, SIGCONT);
    }
    if (descendantsGoneWithin(3s)) {
        return {};
    }
    for (const pid_t pid : descendants()) {
        kill(pid, SIGKILL);
    }
    if (descendantsGoneWithin(5s)) {
        return {};
    }
    std::string left;
    for (const pid_t pid : descendants()) {
        std::string name = procFileOf(pid, "comm");
        name.erase(name.find_last_not_of('\n') + 1);
        left += (left.empty() ? "" : ", ") + std::to_string(pid) + " (" + name + ")";
    }
    return left;
}

void removeRecordedDisplayLeftovers(const std::string& state)
{
    std::ifstream displays(state + "/displays");
    for (std::string number; displays >> number;) {
        if (number.find_first_not_of("0123456789") == std::string::npos) {
            removeDisplayLeftovers(number);
        }
    }
}

// The keeper's life after COMMAND has started: it reaps what ends, tells
// `statusPipe` how COMMAND ended, and on a stop signal ends everything.
[[noreturn]] void keep(const std::string& state, pid_t command, int statusPipe, const sigset_t& waited)
{
    while (true) {
        siginfo_t info{};
        if (sigwaitinfo(&waited, &info) < 0) {
            continue;
        }
        if (info.si_signo != SIGCHLD) {
            break;
        }
        for (int status = 0;;) {
            const pid_t ended = waitpid(-1, &status, WNOHANG);
            if (ended <= 0) {
                break;
            }
            if (ended == command && statusPipe >= 0) {
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                const auto byte = static_cast<unsigned char>(code);
                [[maybe_unused]] const ssize_t written = write(statusPipe, &byte, 1);
                close(statusPipe);
                statusPipe = -1;
            }
        }
    }
    const std::string left = endDescendants();
    removeRecordedDisplayLeftovers(state);
    std::ofstream(state + "/keeper.result") << (left.empty() ? "" : "processes left running: " + left + "\n");
    std::filesystem::remove(keeperFile(state));
    std::_Exit(left.empty() ? 0 : 1);
}

int runKept(const std::string& state, const std::vector<std::string>& command)
{
    std::array<int, 2> statusPipe{};
    if (pipe2(statusPipe.data(), O_CLOEXEC) != 0) {
        std::cerr << "process-keeper: cannot make a pipe\n";
        return 1;
    }
    const pid_t keeper = fork();
    if (keeper < 0) {
        std::cerr << "process-keeper: cannot fork\n";
        return 1;
    }
    if (keeper > 0) {
        close(statusPipe[1]);
        unsigned char code = 0;
        ssize_t count = 0;
        while ((count = read(statusPipe[0], &code, 1)) < 0 && errno == EINTR) {
        }
        if (count != 1) {
            std::cerr << "process-keeper: the keeper ended before " << command.front() << " did\n";
            return 1;
        }
        return code;
    }

    close(statusPipe[0]);
    const sigset_t waited = blockStopSignalsAndChildEnds();
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    {
        const std::string partial = keeperFile(state) + ".partial";
        std::ofstream(partial) << getpid() << " " << startTimeOf(getpid()) << "\n";
        std::filesystem::rename(partial, keeperFile(state));
    }
    pid_t started = 0;
    try {
        // COMMAND keeps the caller's streams and process group: a caller
        // that ends the group ends it, and the keeper stays for the stop.
        started = spawnChild(command, currentEnvironment(), {{0, 0}, {1, 1}, {2, 2}});
    } catch (const std::exception& error) {
        std::cerr << "process-keeper: " << error.what() << "\n";
        const unsigned char code = 127;
        [[maybe_unused]] const ssize_t written = write(statusPipe[1], &code, 1);
        close(statusPipe[1]);
        statusPipe[1] = -1;
    }
    // Out of the caller's session and group, and off its streams: its
    // reader waits for their end.
    setsid();
    const int null = open("/dev/null", O_RDWR);
    const int log = open((state + "/keeper.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(null, 0);
    dup2(log >= 0 ? log : null, 1);
    dup2(log >= 0 ? log : null, 2);
    keep(state, started, statusPipe[1], waited);
}

int stopKeeper(const std::string& state)
{
    const std::optional<ProcessId> keeper = recordedKeeper(state);
    if (!keeper || !stillRuns(*keeper)) {
        return 0;
    }
    const std::string result = state + "/keeper.result";
    std::filesystem::remove(result);
    kill(keeper->pid, SIGTERM);
    // Its own waits take 8 s at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stillRuns(*keeper)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "process-keeper: the keeper (pid " << keeper->pid << ") did not end within 20 s\n";
            return 1;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::ifstream file(result);
    std::string line;
    if (std::getline(file, line) && !line.empty()) {
        std::cerr << "process-keeper: " << line << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
    const std::string verb = arguments.size() > 1 ? arguments[1] : "";
    if (arguments.size() < 3 || !std::filesystem::is_directory(arguments[2])) {
        std::cerr << usage << "\n";
        return 2;
    }
    const std::string state = std::filesystem::absolute(arguments[2]);
    if (verb == "keep" && arguments.size() > 3) {
        return runKept(state, {arguments.begin() + 3, arguments.end()});
    }
    if (verb == "stop" && arguments.size() == 3) {
        return stopKeeper(state);
    }
    std::cerr << usage << "\n";
    return 2;
}
