/*
 * Runs a program with its output streams on pipes, closed or broken, and collects what it writes.
 * Nothing reads in the background: the pipes are drained when the caller waits or asks for the
 * text. The exit status is collected once and kept, and later calls rely on it.
 */
#include "child_process.hpp"

#include "spawn.hpp"

#include <csignal>
#include <fcntl.h>
#include <map>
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
    // Close-on-exec keeps both ends out of other programs this process starts; the child gets its
    // writing end through dup2.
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
    case Stream::Closed:
        descriptors[target] = closedInChild;
        return -1;
    case Stream::BrokenPipe: {
        const Pipe pipe = makePipe();
        // With the reader gone before the child starts, its first write already raises SIGPIPE, or
        // fails with EPIPE if it ignores that.
        close(pipe.readEnd);
        descriptors[target] = pipe.writeEnd;
        closeAfterSpawn.push_back(pipe.writeEnd);
        return -1;
    }
    case Stream::Captured:
        break;
    }
    const Pipe pipe = makePipe();
    // Without this, a read would block for as long as a running child stays silent. Only the
    // reading end changes, so the child's writes behave as usual.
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
    // Stops at end of file (0) as well as on an error (-1), which includes a pipe that is merely
    // empty for now.
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options)
{
    std::map<int, int> descriptors;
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
        pid_ = spawnChild(command, options.environment, descriptors);
    } catch (...) {
        // A failed start must not leave the writing ends open in this process.
        closeWritingEnds();
        throw;
    }
    closeWritingEnds();
}

ChildProcess::~ChildProcess()
{
    if (!hasExited()) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Reaps the killed child, which would otherwise stay behind as a zombie.
        waitpid(pid_, &status, 0);
    }
    for (const int fd : {outputFd_, errorFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool ChildProcess::hasExited()
{
    // A child can be reaped only once, so the status is kept and waitpid is not asked again.
    if (!status_) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        }
    }
    return status_.has_value();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!hasExited() && std::chrono::steady_clock::now() < deadline) {
        // Draining while waiting matters: a child that fills its pipe blocks in write and would
        // not exit before the deadline.
        readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Picks up what the child wrote between the last pass and its exit. Even a zero timeout checks
    // for an exit once and reads.
    readAvailable();
    return status_;
}

void ChildProcess::sendSignal(int signal) const
{
    kill(pid_, signal);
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
