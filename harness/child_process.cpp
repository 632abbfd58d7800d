/*
 * Starts programs as child processes, collects what they write, and waits for them or ends them.
 * The constructor turns each stream choice into a descriptor mapping before the spawn and keeps
 * the read ends of captured streams. These are drained whenever the child is waited for or its
 * text is asked for, with no thread of its own. The wait status is stored when the child is
 * reaped, and every later question is answered from that. startServer builds on this with a
 * further pipe, on which the server announces that it is ready.
 */
#include "child_process.hpp"

#include "spawn.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
};

Pipe makePipe()
{
    int fds[2];
    // With O_CLOEXEC neither end survives an exec under its own number, so a child keeps just the
    // ends mapped for it. A stray copy of a writing end would delay the end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    return {fds[0], fds[1]};
}

// Sets up `target` (1 or 2) in the child as asked; returns the parent's read
// end for a captured stream, or -1.
int prepareStream(Stream stream, int target, std::map<int, int>& descriptors,
                  std::vector<int>& closeAfterSpawn)
{
    switch (stream) {
    case Stream::Null:
        return -1; // spawnChild's default
    case Stream::Inherited:
        descriptors[target] = target;
        return -1;
    case Stream::Closed:
        descriptors[target] = closedInChild;
        return -1;
    case Stream::BrokenPipe: {
        const Pipe pipe = makePipe();
        // With no reader left before the child starts, its first write already fails with EPIPE or
        // raises SIGPIPE.
        close(pipe.readEnd);
        descriptors[target] = pipe.writeEnd;
        closeAfterSpawn.push_back(pipe.writeEnd);
        return -1;
    }
    case Stream::Captured:
        break;
    }
    const Pipe pipe = makePipe();
    // Lets readInto return when the pipe is empty instead of waiting for the child. The flag is on
    // this end alone; the child's writes still block when the pipe is full.
    fcntl(pipe.readEnd, F_SETFL, O_NONBLOCK);
    descriptors[target] = pipe.writeEnd;
    closeAfterSpawn.push_back(pipe.writeEnd);
    return pipe.readEnd;
}

void readInto(int fd, std::string& text)
{
    if (fd < 0) {
        return;
    }
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options)
    : ownProcessGroup_(options.ownProcessGroup)
{
    // A copy, since prepareStream sets the entries for 1 and 2, replacing the caller's unless the
    // stream is Null.
    std::map<int, int> descriptors = options.descriptors;
    std::vector<int> closeAfterSpawn;
    outputFd_ = prepareStream(options.output, STDOUT_FILENO, descriptors, closeAfterSpawn);
    errorFd_ = prepareStream(options.error, STDERR_FILENO, descriptors, closeAfterSpawn);
    // The child has its own copies of the writing ends once it runs.
    const auto closeWritingEnds = [&closeAfterSpawn] {
        for (const int fd : closeAfterSpawn) {
            close(fd);
        }
    };
    try {
        pid_ = spawnChild(command, options.environment, descriptors, options.ownProcessGroup);
    } catch (...) {
        closeWritingEnds();
        throw;
    }
    closeWritingEnds();
}

ChildProcess::~ChildProcess()
{
    if (!hasExited()) {
        stop(SIGKILL);
    }
    // Closed after stop(), which still reads from both.
    for (const int fd : {outputFd_, errorFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool ChildProcess::hasExited()
{
    // A child can be reaped once only, and its pid may be reused afterwards, so a stored status
    // ends the asking. WNOHANG makes wait4 return 0 while the child runs; the call that reaps it
    // also fills usage_.
    if (!status_) {
        int status = 0;
        if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
            status_ = status;
        }
    }
    return status_.has_value();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!hasExited() && std::chrono::steady_clock::now() < deadline) {
        // Emptied on each round: a child that fills its pipe would block in write and not exit
        // before the deadline.
        readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Fetches what the child wrote between the last round and its end.
    readAvailable();
    return status_;
}

// Reaches the child alone, even where it leads a group. It is meant for a child not yet reaped, as
// its pid may later belong to another process.
void ChildProcess::sendSignal(int signal) const
{
    kill(pid_, signal);
}

int ChildProcess::stop(int signal, std::chrono::milliseconds grace)
{
    if (!hasExited()) {
        // A group's other processes go too; after a normal end they stay
        // (a driver's start leaves its desktop running in its group).
        const pid_t target = ownProcessGroup_ ? -pid_ : pid_;
        // A negative number addresses the group: with pid 1234, kill(-1234) reaches each process
        // in group 1234.
        kill(target, signal);
        if (!waitForExit(grace)) {
            // SIGKILL cannot be caught or ignored, so the wait after it has no time limit; it is
            // repeated when a signal interrupts it.
            kill(target, SIGKILL);
            int status = 0;
            while (wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
    }
    readAvailable();
    // Reaped above if it had not ended; -1 only if waiting failed.
    return status_.value_or(-1);
}

const std::string& ChildProcess::output()
{
    readAvailable();
    return output_;
}

const std::string& ChildProcess::error()
{
    readAvailable();
    return error_;
}

void ChildProcess::readAvailable()
{
    readInto(outputFd_, output_);
    readInto(errorFd_, error_);
}

std::string describe(const std::optional<int>& status)
{
    if (!status) {
        return "still running";
    }
    // On Linux an exit with 3 arrives as 768 (3 * 256) and gives "exit status 3"; a death by
    // SIGKILL without a core dump arrives as 9.
    const int value = status.value();
    if (WIFEXITED(value)) {
        return "exit status " + std::to_string(WEXITSTATUS(value));
    }
    if (WIFSIGNALED(value)) {
        return "killed by signal " + std::to_string(WTERMSIG(value));
    }
    return "wait status " + std::to_string(value);
}

int exitStatusOf(int status)
{
    // -1 lies outside the 0 to 255 of real exit statuses, so the two cannot be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string readAnnouncement(int fd, const std::string& server)
{
    std::string line;
    constexpr int timeoutMs = 20000;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        // poll is not resumed after a signal handler has run, so a stop signal gets the caller out
        // of a start.
        if (poll(&ready, 1, timeoutMs) <= 0) {
            throw std::runtime_error(server + " did not say it was ready");
        }
        char c = 0;
        const ssize_t count = read(fd, &c, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // 0 is the end of file: no process holds the writing end any more. A line begun but not
        // finished is dropped.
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
                          const std::vector<std::string>& environment, Stream error)
{
    const Pipe pipe = makePipe();
    StartedServer server;
    try {
        server.process = std::make_unique<ChildProcess>(
            command, ChildOptions{environment, Stream::Null, error, {{3, pipe.writeEnd}}});
    } catch (...) {
        close(pipe.readEnd);
        close(pipe.writeEnd);
        throw;
    }
    // Must come before the reading: with a writing end still open here, a server that died would
    // give no end of file, and the wait would run into its time limit.
    close(pipe.writeEnd);
    try {
        server.announcement = readAnnouncement(pipe.readEnd, command.front());
    } catch (...) {
        close(pipe.readEnd);
        throw; // the server is killed with its ChildProcess
    }
    close(pipe.readEnd);
    return server;
}
