// headless-session, the private Xvfb and session bus of ./run, ./benchmark
// and the desktop drivers: however it is told to end, its servers end with
// it, and its env file and runtime folder go. What runs on it is covered
// by ./run's check (RunCapture.DuringSetUp) and the desktop cases.

#include "child_process.hpp"
#include "process_cpu.hpp"
#include "spawn.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// The children of a single-threaded process.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::istringstream words(procFileOf(pid, "task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child = 0; words >> child;) {
        children.push_back(child);
    }
    return children;
}

// Gone, or a zombie, which is reaped here if this process is its parent
// (the suite adopts orphans).
bool hasGone(pid_t pid)
{
    const std::vector<std::string> fields = statFieldsOf(pid);
    if (fields.empty() || fields[0] == "Z") {
        waitpid(pid, nullptr, WNOHANG);
        return true;
    }
    return false;
}

std::map<std::string, std::string> readEnvFile(const std::string& path)
{
    std::map<std::string, std::string> entries;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const std::size_t equals = line.find('=');
        entries[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
    }
    return entries;
}

struct Ending {
    const char* name;
    int signal;        // sent to headless-session, or 0
    bool parentKilled; // its parent ends with SIGKILL
};

class HeadlessSessionEnding : public testing::TestWithParam<Ending> {};

TEST_P(HeadlessSessionEnding, StopsItsServersAndRemovesItsFiles)
{
    const TemporaryFolder folder("headless-session-test");
    const std::string envFile = folder.path() + "/env";
    // Its parent: a shell that waits for it and exits with its status.
    ChildProcess parent({"/bin/sh", "-c", "\"$0\" \"$1\" & wait $!", HEADLESS_SESSION, envFile},
                        {{systemPathEntry}, Stream::Captured, Stream::Captured});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(envFile) && !parent.hasExited() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(envFile)) << parent.error();
    const std::map<std::string, std::string> entries = readEnvFile(envFile);
    EXPECT_TRUE(entries.contains("DISPLAY") && entries.contains("DBUS_SESSION_BUS_ADDRESS"))
        << parent.output();
    const std::string runtimeDir = entries.contains("XDG_RUNTIME_DIR") ? entries.at("XDG_RUNTIME_DIR") : "";
    EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/bus")) << runtimeDir;

    const std::vector<pid_t> shellChildren = childrenOf(parent.pid());
    ASSERT_EQ(shellChildren.size(), 1U);
    const pid_t session = shellChildren.front();
    std::vector<pid_t> processes = childrenOf(session);
    ASSERT_FALSE(processes.empty()) << "headless-session runs no server";
    processes.push_back(session);

    if (GetParam().parentKilled) {
        parent.stop(SIGKILL);
    } else {
        kill(session, GetParam().signal);
        const std::optional<int> status = parent.waitForExit(std::chrono::seconds(20));
        ASSERT_TRUE(status.has_value()) << "headless-session did not end";
        EXPECT_EQ(describe(status), "exit status 0") << parent.error();
    }
    const auto endDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const pid_t pid : processes) {
        // Asked once more after it was reaped, the pid may be another
        // process's already.
        bool gone = false;
        while (!(gone = hasGone(pid)) && std::chrono::steady_clock::now() < endDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(gone) << "left running: " << procFileOf(pid, "comm");
    }
    EXPECT_FALSE(std::filesystem::exists(envFile));
    EXPECT_FALSE(std::filesystem::exists(runtimeDir));
}

INSTANTIATE_TEST_SUITE_P(HeadlessSession, HeadlessSessionEnding,
                         testing::Values(Ending{"Sigterm", SIGTERM, false}, Ending{"Sigint", SIGINT, false},
                                         Ending{"ParentKilled", 0, true}),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
