#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the child's standard output and error are connected to.
enum class Stream : std::uint8_t {
    Captured,   // a pipe this process reads
    Closed,     // no descriptor at all
    BrokenPipe, // a pipe whose reading end is already closed
};

struct ChildOptions {
    std::vector<std::string> environment; // the child's whole environment
    Stream output = Stream::Captured;
    Stream error = Stream::Captured;
};

// A program run as a child process with an explicit environment, standard
// input on /dev/null and SIGINT/SIGTERM at their defaults. Killed and reaped
// on destruction if still running.
class ChildProcess {
public:
    // `command` is the program's path followed by its arguments.
    ChildProcess(const std::vector<std::string>& command, const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool hasExited();
    // The raw wait status once the child has ended, or nothing after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    void sendSignal(int signal) const;

    // Everything read so far from the captured streams.
    const std::string& output();
    const std::string& error();

private:
    void readAvailable();

    pid_t pid_ = -1;
    std::optional<int> status_;
    int outputFd_ = -1;
    int errorFd_ = -1;
    std::string output_;
    std::string error_;
};
