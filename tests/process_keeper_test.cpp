// process-keeper, the owner of what a desktop driver starts: whatever its
// command leaves running, however it got away from the command's group and
// session, stop ends; and stop removes a killed X server's leftovers only
// where no server holds the display. The drivers' own use of it is covered
// by the desktop cases, which fail on any process left after a stop.

#include "child_process.hpp"
#include "process_cpu.hpp"
#include "spawn.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Gone, or a zombie (which the suite, their subreaper, reaps later).
bool hasGone(pid_t pid)
{
    const std::vector<std::string> fields = statFieldsOf(pid);
    return fields.empty() || fields[0] == "Z";
}

ChildProcess keeper(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{PROCESS_KEEPER};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return {command, {{systemPathEntry}, Stream::Captured, Stream::Captured}};
}

int finish(ChildProcess& process)
{
    const std::optional<int> status = process.waitForExit(30s);
    EXPECT_TRUE(status.has_value()) << "process-keeper did not end";
    return status ? exitStatusOf(*status) : -1;
}

TEST(ProcessKeeper, StopEndsWhatItsCommandLeftRunningHoweverItForked)
{
    const TemporaryFolder state("process-keeper-test");
    const std::string pids = state.path() + "/pids";
    // A child in the command's group; a daemon that forked into a session
    // of its own and ignores SIGTERM; then an exit with a status of its own.
    const std::string script = "sleep 300 & echo $! >>\"$0\"; "
                               "setsid -f sh -c 'trap \"\" TERM; echo $$ >>\"$0\"; exec sleep 300' \"$0\"; "
                               "while [ $(wc -l <\"$0\") -lt 2 ]; do sleep 0.01; done; exit 7";
    ChildProcess kept = keeper({"keep", state.path(), "/bin/sh", "-c", script, pids});
    EXPECT_EQ(finish(kept), 7) << kept.error();

    std::vector<pid_t> left;
    std::ifstream file(pids);
    for (pid_t pid = 0; file >> pid;) {
        left.push_back(pid);
    }
    ASSERT_EQ(left.size(), 2U);
    for (const pid_t pid : left) {
        EXPECT_FALSE(hasGone(pid)) << "ended with the command: " << pid;
    }

    ChildProcess stop = keeper({"stop", state.path()});
    EXPECT_EQ(finish(stop), 0) << stop.error();
    for (const pid_t pid : left) {
        EXPECT_TRUE(hasGone(pid)) << "left running: " << pid;
    }
    EXPECT_FALSE(std::filesystem::exists(state.path() + "/keeper"));
    ChildProcess again = keeper({"stop", state.path()});
    EXPECT_EQ(finish(again), 0) << "a second stop: " << again.error();
}

// An X display number that no server and no file holds.
int unusedDisplay()
{
    for (int number = 900;; ++number) {
        const std::string name = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X" + name + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + name)) {
            return number;
        }
    }
}

TEST(ProcessKeeper, StopRemovesADisplaysLeftoversOnlyWhereTheirHolderIsGone)
{
    const TemporaryFolder state("process-keeper-test");
    std::filesystem::create_directories("/tmp/.X11-unix");
    // A lock whose holder has ended, and one whose holder (this process) runs.
    ChildProcess ended({"/bin/true"}, {{systemPathEntry}});
    ended.waitForExit(10s);
    const int gone = unusedDisplay();
    std::ofstream("/tmp/.X" + std::to_string(gone) + "-lock") << ended.pid() << "\n";
    std::ofstream("/tmp/.X11-unix/X" + std::to_string(gone)) << "";
    const int held = unusedDisplay();
    std::ofstream("/tmp/.X" + std::to_string(held) + "-lock") << getpid() << "\n";
    std::ofstream("/tmp/.X11-unix/X" + std::to_string(held)) << "";
    std::ofstream(state.path() + "/displays") << gone << "\n" << held << "\n";

    ChildProcess kept = keeper({"keep", state.path(), "/bin/true"});
    EXPECT_EQ(finish(kept), 0) << kept.error();
    ChildProcess stop = keeper({"stop", state.path()});
    EXPECT_EQ(finish(stop), 0) << stop.error();

    EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + std::to_string(gone) + "-lock"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(gone)));
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X" + std::to_string(held) + "-lock"));
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(held)));
    std::filesystem::remove("/tmp/.X" + std::to_string(held) + "-lock");
    std::filesystem::remove("/tmp/.X11-unix/X" + std::to_string(held));
}

} // namespace
