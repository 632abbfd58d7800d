/*
 * Starts child processes through posix_spawnp and builds environment lists to give them. File
 * actions describe the child's descriptors, attributes its signal state and process group. Both
 * are destroyed before the result is checked, so a failed start releases them too.
 */
#include "spawn.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// posix_spawn takes null-terminated arrays of C strings.
std::vector<char*> pointersTo(const std::vector<std::string>& strings)
{
    // The pointers borrow the strings' own storage, so the vector passed in must outlive the
    // result and stay unchanged.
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
                 const std::map<int, int>& descriptors, bool ownProcessGroup)
{
    if (command.empty()) {
        throw std::runtime_error("no command to start");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // A standard descriptor mapped to closedInChild counts as named, so it gets no /dev/null
        // and stays closed.
        if (!descriptors.contains(standard)) {
            posix_spawn_file_actions_addopen(&actions, standard, "/dev/null",
                                             standard == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
    }
    for (const auto& [target, source] : descriptors) {
        if (source == closedInChild) {
            posix_spawn_file_actions_addclose(&actions, target);
        } else {
            // The copy that dup2 makes is not close-on-exec, so a source opened with O_CLOEXEC
            // still reaches the child under the target's number.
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
    // Ignored signals stay ignored across exec, so a parent that ignores SIGPIPE would otherwise
    // pass that on.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownProcessGroup) {
        // Group 0 stands for the child's own pid, which becomes the new group's id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    const std::vector<char*> argv = pointersTo(command);
    const std::vector<char*> envp = pointersTo(environment);
    pid_t pid = -1;
    // A name without a slash is looked up in this process's PATH, not in the one that
    // `environment` holds.
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The error number comes back as the result; errno is not the place to look.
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
