// Log and banner writes through a scripted write(2): this file's definition
// of write() takes the place of the C library's for the whole test program,
// and passes calls through unless a test has switched a script on.

#include "log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct WriteScript {
    int fd = -1;              // the descriptor the script applies to, -1 for none
    std::size_t maxChunk = 0; // at most this many bytes a call, 0 for no limit
    bool interruptEveryOther = false;
    int calls = 0;
};

WriteScript script;

} // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size)
{
    if (fd != script.fd) {
        return syscall(SYS_write, fd, data, size);
    }
    ++script.calls;
    if (script.interruptEveryOther && script.calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    const std::size_t chunk = script.maxChunk == 0 ? size : std::min(size, script.maxChunk);
    return syscall(SYS_write, fd, data, chunk);
}

namespace {

// A pipe whose writing end is scripted for one test.
class ScriptedPipe : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        script = {};
    }
    void TearDown() override
    {
        script = {};
        close(fds_[0]);
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
    }

    // Everything written so far; closes the writing end.
    std::string readAll()
    {
        close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char buffer[256];
        ssize_t count = 0;
        while ((count = read(fds_[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    int writeEnd() const { return fds_[1]; }

    int fds_[2] = {-1, -1};
};

TEST_F(ScriptedPipe, WriteAllCompletesShortAndInterruptedWrites)
{
    const std::string text = "2026/02/28 22:45:07 CreateRenderer: Couldn't find matching render driver\n";
    script = {writeEnd(), 5, true, 0};

    writeAll(writeEnd(), text);

    EXPECT_GT(script.calls, static_cast<int>(text.size() / 5)) << "the script did not apply";
    EXPECT_EQ(readAll(), text);
}

TEST_F(ScriptedPipe, LogLineIsOneWholeWrite)
{
    const int savedStderr = dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ASSERT_EQ(dup2(writeEnd(), STDERR_FILENO), STDERR_FILENO);
    script = {STDERR_FILENO, 0, false, 0};

    logLine("Creating renderer");

    const int calls = script.calls;
    script = {};
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(std::regex_match(readAll(),
                                 std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Creating renderer\n)")));
}

// A pipe nobody reads (SIGPIPE ignored, as the program has it) and a closed
// descriptor: one failed call, no retry, no hang.
TEST_F(ScriptedPipe, WriteAllGivesUpOnFailedStreams)
{
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    close(fds_[0]);
    fds_[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);

    script = {writeEnd(), 0, false, 0};
    writeAll(writeEnd(), "nobody reads this\n");
    EXPECT_EQ(script.calls, 1) << "broken pipe";

    const int closedFd = writeEnd();
    close(closedFd);
    fds_[1] = -1;
    script = {closedFd, 0, false, 0};
    writeAll(closedFd, "nowhere to go\n");
    EXPECT_EQ(script.calls, 1) << "closed descriptor";

    static_cast<void>(std::signal(SIGPIPE, previous));
}

} // namespace
