#pragma once

// A child process and the one way to wait for it and end it, for the tests
// and the benchmark alike.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the child's standard output and error are connected to.
enum class Stream : std::uint8_t {
    Captured,   // a pipe this process reads
    Null,       // /dev/null
    Inherited,  // this process's own
    Closed,     // no descriptor at all
    BrokenPipe, // a pipe whose reading end is already closed
};

struct ChildOptions {
    std::vector<std::string> environment; // the child's whole environment
    Stream output = Stream::Captured;
    Stream error = Stream::Captured;
    // More descriptors for the child, as spawnChild takes them. The initializer
    // keeps g++'s -Wmissing-field-initializers quiet where callers leave it out.
    std::map<int, int> descriptors = {}; // NOLINT(readability-redundant-member-init)
    // Leads a process group of its own, which stop() ends as a whole.
    bool ownProcessGroup = false;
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
    ChildProcess(ChildProcess&&) = delete;
    ChildProcess& operator=(ChildProcess&&) = delete;

    pid_t pid() const { return pid_; }
    bool hasExited();
    // The raw wait status once the child has ended, or nothing after `timeout`.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    void sendSignal(int signal) const;
    // Ends the child: `signal` (to its whole group, where it leads one), then
    // SIGKILL if it has not ended after `grace`. Returns the wait status.
    int stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(10));

    // Everything read so far from the captured streams.
    const std::string& output();
    const std::string& error();
    // The resources the child used, once it has ended.
    const rusage& usage() const { return usage_; }

private:
    void readAvailable();

    pid_t pid_ = -1;
    bool ownProcessGroup_ = false;
    std::optional<int> status_;
    rusage usage_{};
    int outputFd_ = -1;
    int errorFd_ = -1;
    std::string output_;
    std::string error_;
};

// "exit status N" or "killed by signal N" for a wait status, or "still
// running" for none, for readable messages.
std::string describe(const std::optional<int>& status);

// The exit status for a wait status, or -1 if the child did not exit by itself.
int exitStatusOf(int status);

// A server that said it is ready: its process and the one line it wrote to
// its descriptor 3 once it accepted connections (Xvfb's display number,
// dbus-daemon's address), without the line end.
struct StartedServer {
    std::unique_ptr<ChildProcess> process;
    std::string announcement;
};

// Starts `command` with its output on /dev/null, its error where `error`
// says and its descriptor 3 on a pipe, and waits for the server's line there.
// Throws std::runtime_error, after killing the server, if none comes within
// 20 s, the server ends first or a signal interrupts the wait.
StartedServer startServer(const std::vector<std::string>& command,
                          const std::vector<std::string>& environment, Stream error = Stream::Null);
