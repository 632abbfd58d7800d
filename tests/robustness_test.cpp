// The built program under bad conditions: closed or broken output streams,
// signals, an event storm, and an X server that goes away.

#include "suite_support.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct StreamCase {
    const char* name;
    Stream output;
    Stream error;
};

class OddStreams : public RunningProgram, public testing::WithParamInterface<StreamCase> {};

TEST_P(OddStreams, WindowStillOpensAndEscapeEndsTheRun)
{
    start({environment(), GetParam().output, GetParam().error});
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);
    typeKey(XK_Escape);
    expectExitStatusZero(*program_);
    if (GetParam().error == Stream::Captured) {
        EXPECT_TRUE(std::regex_match(program_->error(), std::regex(progressLines))) << program_->error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OddStreams,
    testing::Values(StreamCase{"StdoutClosed", Stream::Closed, Stream::Captured},
                    // Closed stderr must not let the X connection take descriptor 2.
                    StreamCase{"StderrClosed", Stream::Captured, Stream::Closed},
                    StreamCase{"BothClosed", Stream::Closed, Stream::Closed},
                    StreamCase{"StdoutBrokenPipe", Stream::BrokenPipe, Stream::Captured},
                    StreamCase{"StderrBrokenPipe", Stream::Captured, Stream::BrokenPipe}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Where the program is when a signal comes.
enum class SignalMoment : std::uint8_t {
    InTheRunLoop,
    // The server is stopped before the program starts: SDL waits in SDL_Init
    // for its answer, with no timeout.
    ServerFrozenDuringSetUp,
    // Stopped while the picture shows: the next present waits on it.
    ServerFrozenInTheRunLoop,
};

struct SignalCase {
    const char* name;
    int signal;
    SignalMoment moment;
};

class Signalled : public RunningProgram, public testing::WithParamInterface<SignalCase> {
protected:
    // Lets the server answer again however the test ends: the fixture's own
    // connection waits for it when it closes.
    struct ServerFrozen {
        explicit ServerFrozen(const Xvfb& server) : server(server) { server.sendSignal(SIGSTOP); }
        ~ServerFrozen() { server.sendSignal(SIGCONT); }
        ServerFrozen(const ServerFrozen&) = delete;
        ServerFrozen& operator=(const ServerFrozen&) = delete;
        const Xvfb& server;
    };
};

// SIGINT and SIGTERM end the program at once, whatever state it is in and
// whatever the display server does: never a normal end, never a wait.
TEST_P(Signalled, EndsAtOnceByTheSignal)
{
    const SignalCase& signalCase = GetParam();
    std::optional<ServerFrozen> frozen;
    if (signalCase.moment == SignalMoment::ServerFrozenDuringSetUp) {
        frozen.emplace(server_);
        start();
        ASSERT_TRUE(waitForBanner(*program_)) << program_->error();
        // Time to reach SDL's wait for the server.
        std::this_thread::sleep_for(500ms);
        ASSERT_FALSE(program_->hasExited()) << program_->error();
    } else {
        start();
        ASSERT_NE(waitForPicture(), 0U);
        if (signalCase.moment == SignalMoment::ServerFrozenInTheRunLoop) {
            frozen.emplace(server_);
            std::this_thread::sleep_for(500ms);
        }
    }

    program_->sendSignal(signalCase.signal);
    const std::optional<int> status = program_->waitForExit(1s);
    EXPECT_EQ(describe(status), "killed by signal " + std::to_string(signalCase.signal)) << program_->error();
}

INSTANTIATE_TEST_SUITE_P(Signals, Signalled,
                         testing::Values(SignalCase{"SIGINT", SIGINT, SignalMoment::InTheRunLoop},
                                         SignalCase{"SIGTERM", SIGTERM, SignalMoment::InTheRunLoop},
                                         SignalCase{"SIGINTWhileTheServerIsFrozenDuringSetUp", SIGINT,
                                                    SignalMoment::ServerFrozenDuringSetUp},
                                         SignalCase{"SIGTERMWhileTheServerIsFrozenInTheRunLoop", SIGTERM,
                                                    SignalMoment::ServerFrozenInTheRunLoop}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

TEST_F(RunningProgram, EventStormKeepsFramesComingAndMemoryFlat)
{
    constexpr int rounds = 20;
    constexpr int eventsPerRound = 1000;
    // After a warm-up round, resident memory grows only in steps, as library
    // buffers grow, not as a slope: keeping even 70 bytes per event of the
    // rounds after it (some 63,000 SDL events) would exceed this bound.
    constexpr long maxGrowthKiB = 4096;

    start();
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    focus(window);
    long before = 0;

    const KeySym keys[] = {XK_a, XK_space, XK_Return, XK_F1, XK_Left, XK_Shift_L};
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < eventsPerRound; ++i) {
            const KeyCode key = XKeysymToKeycode(display(), keys[i % std::size(keys)]);
            XTestFakeKeyEvent(display(), key, True, CurrentTime);
            XTestFakeKeyEvent(display(), key, False, CurrentTime);
            XTestFakeMotionEvent(display(), -1, 240 + i % 800, 212 + i % 600, CurrentTime);
        }
        XSync(display(), False);
        ASSERT_TRUE(picturePresentedAgain(window)) << "frames stopped in round " << round;
        if (round == 0) {
            before = residentKiB(program_->pid());
        }
    }
    const long after = residentKiB(program_->pid());

    EXPECT_LT(after - before, maxGrowthKiB) << "resident " << before << " KiB before, " << after << " after";
    EXPECT_TRUE(std::regex_match(program_->error(), std::regex(progressLines))) << program_->error();
    typeKey(XK_Escape);
    expectNormalEnd(*program_);
}

class LosingTheDisplay : public RunningProgram, public testing::WithParamInterface<int> {};

// Xlib ends a client whose server has gone; the program must not hang or spin.
TEST_P(LosingTheDisplay, EndsWithinSeconds)
{
    start();
    ASSERT_NE(waitForPicture(), 0U);
    server_.kill(GetParam());
    const std::optional<int> status = program_->waitForExit(5s);
    ASSERT_TRUE(status.has_value()) << "still running after the X server ended";
    // Xlib's own handler for a lost connection exits with status 1.
    EXPECT_EQ(describe(status), "exit status 1") << program_->error();
}

INSTANTIATE_TEST_SUITE_P(ServerEnds, LosingTheDisplay, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL ? "Killed" : "Terminated");
                         });

} // namespace
