#pragma once

// Starting a child process, for the benchmark and the tests alike. Waiting
// for one and ending it is ChildProcess's job (child_process.hpp).

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// In `descriptors`: a descriptor the child is to have no file on.
constexpr int closedInChild = -1;

// Starts `command` (a path, or a name looked up in PATH, then its arguments)
// with exactly `environment` as its environment. `descriptors` maps a
// descriptor of the child to this process's descriptor that it is to be a
// copy of, or to closedInChild; standard input, output and error that it
// does not name are /dev/null. The child starts with no signal blocked and
// SIGINT, SIGTERM and SIGPIPE at their defaults, whatever this process
// inherited (a background job of a shell ignores SIGINT). With
// `ownProcessGroup` it leads a process group of its own, so that it can be
// ended with all it started. Throws std::runtime_error if it cannot be started.
pid_t spawnChild(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                 const std::map<int, int>& descriptors = {}, bool ownProcessGroup = false);

// This process's own environment, as spawnChild takes it.
std::vector<std::string> currentEnvironment();

// The PATH that the tests give the program and the tools they run: the
// system's commands, and nothing that this machine's user added.
inline constexpr const char* systemPathEntry = "PATH=/usr/bin:/bin";

// A fresh login's bare environment (PATH, LANG, and this process's HOME):
// what the desktop drivers run with, whatever display this process has.
std::vector<std::string> loginEnvironment();
