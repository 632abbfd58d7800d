#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    return {fds[0], fds[1]};
}

// Sets up `target` (1 or 2) in the child as asked; returns the parent's read
// end for a captured stream, or -1.
int prepareStream(Stream stream, int target, posix_spawn_file_actions_t& actions,
                  std::vector<int>& closeAfterSpawn)
{
    switch (stream) {
    case Stream::Closed:
        posix_spawn_file_actions_addclose(&actions, target);
        return -1;
    case Stream::BrokenPipe: {
        const Pipe pipe = makePipe();
        close(pipe.readEnd);
        posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd, target);
        closeAfterSpawn.push_back(pipe.writeEnd);
        return -1;
    }
    case Stream::Captured:
        break;
    }
    const Pipe pipe = makePipe();
    fcntl(pipe.readEnd, F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd, target);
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
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<int> closeAfterSpawn;
    outputFd_ = prepareStream(options.output, STDOUT_FILENO, actions, closeAfterSpawn);
    errorFd_ = prepareStream(options.error, STDERR_FILENO, actions, closeAfterSpawn);

    // A test runner may have inherited SIGINT ignored (a background job) or
    // blocked; the child gets both signals at their defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(options.environment.size() + 1);
    for (const std::string& entry : options.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    const int result = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int fd : closeAfterSpawn) {
        close(fd);
    }
    if (result != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
}

ChildProcess::~ChildProcess()
{
    if (!hasExited()) {
        kill(pid_, SIGKILL);
        int status = 0;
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
        readAvailable();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
