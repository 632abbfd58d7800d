// The entry of the suites that start processes. This process adopts every
// process that its children leave behind (it is their subreaper), and once
// the tests have run it fails the run for each one still there: a test must
// stop everything it starts, down to the daemons that a library forks off.

#include "process_cpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Leftover {
    pid_t pid = -1;
    bool zombie = false;
    std::string commandLine;
};

// This process's children, from /proc: with the subreaper flag set they
// include every orphaned descendant.
std::vector<Leftover> children()
{
    std::vector<Leftover> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = statFieldsOf(std::stoi(name));
        if (fields.size() < 2 || std::stoi(fields[1]) != getpid()) {
            continue;
        }
        std::string commandLine = procFileOf(std::stoi(name), "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        found.push_back({std::stoi(name), fields[0] == "Z", commandLine});
    }
    return found;
}

class NoProcessLeftBehind : public testing::Environment {
public:
    void TearDown() override
    {
        // What was just told to stop gets a moment to go.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<Leftover> left;
        while (true) {
            left.clear();
            for (const Leftover& child : children()) {
                if (child.zombie) {
                    waitpid(child.pid, nullptr, WNOHANG);
                } else {
                    left.push_back(child);
                }
            }
            if (left.empty() || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        for (const Leftover& child : left) {
            ADD_FAILURE() << "left running after the tests: pid " << child.pid << ": " << child.commandLine;
            kill(child.pid, SIGKILL);
            waitpid(child.pid, nullptr, 0);
        }
    }
};

} // namespace

// ctest runs each case as a process of its own, side by side with -j: with
// GTEST_OUTPUT naming a folder, GoogleTest's own choice of a free file name
// races, and results get lost. Each case's file is named after its filter,
// as an option (GoogleTest reads the variable before main).
std::string perCaseOutputOption(int argc, char** argv)
{
    const char* output = std::getenv("GTEST_OUTPUT");
    const std::string filterOption = "--gtest_filter=";
    if (output == nullptr || std::string(output).rfind("json:", 0) != 0 ||
        std::string(output).back() != '/') {
        return {};
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(filterOption, 0) == 0) {
            std::string name = argument.substr(filterOption.size());
            std::replace_if(
                name.begin(), name.end(),
                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
            return "--gtest_output=" + std::string(output) + name + ".json";
        }
    }
    return {};
}

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string outputOption = perCaseOutputOption(argc, argv);
    if (!outputOption.empty()) {
        arguments.push_back(outputOption.data());
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    testing::InitGoogleTest(&count, arguments.data());
    // Without it no leftover could be seen. A failed global set-up would
    // only skip every test, which ctest counts as no failure: so this fails
    // the whole run before any test.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("cannot adopt orphans (prctl PR_SET_CHILD_SUBREAPER)");
        return 1;
    }
    testing::AddGlobalTestEnvironment(new NoProcessLeftBehind);
    return RUN_ALL_TESTS();
}
