// The program's own look at its first frame, end to end: a renderer that
// takes the draws but keeps some or all of them from the frame ends the run
// with status 1 and one line naming the step, before anything is shown; so
// do presents that SDL reports failed.

#include "suite_support.hpp"

#include <X11/keysym.h>
#include <regex>

namespace {

using namespace std::chrono_literals;

// How a run that the first frame ended looks: the banner, the progress
// lines, and one fatal line whose reason matches `fault`.
void expectFirstFrameFault(ChildProcess& program, const std::string& fault)
{
    const std::optional<int> status = program.waitForExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(status), "exit status 1");
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(
        program.error(),
        std::regex(
            logLines({"Creating window", "Creating renderer", "Starting run loop",
                      "RenderReadPixels: the first frame is not the test picture \\(" + fault + "\\)"}))))
        << program.error();
}

struct PlantedFault {
    const char* step = nullptr; // as the step remover names it
    std::string fault;
};

class MissingStep : public RunningProgram, public testing::WithParamInterface<PlantedFault> {};

TEST_P(MissingStep, EndsTheRunNamingTheStep)
{
    std::vector<std::string> env = preloading(environment(), STEP_REMOVER_LIBRARY);
    env.push_back(std::string("SDLTEST_SKIP_STEP=") + GetParam().step);
    expectFirstFrameFault(start({env}), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MissingStep,
    testing::Values(
        // What an uncleared frame holds is the driver's: only the step is sure.
        PlantedFault{"clear", "the background: [^\n]+"},
        PlantedFault{"fill", "the fill: 240,240,240 at \\(150, 220\\), not 200,0,0"},
        PlantedFault{"outline", "the outline: 200,0,0 at \\(200, 100\\) and near it, not 0,0,0"},
        PlantedFault{"line", "the line: 240,240,240 at \\(85, 75\\) and near it, not 0,0,200"}),
    [](const testing::TestParamInfo<PlantedFault>& info) { return std::string(info.param.step); });

// SDL 2's present returns nothing: a refused one is known only by SDL's error text,
// which the refusing display leaves on every present.
TEST_F(RunningProgram, RefusedPresentsEndWithStatusOne)
{
    std::vector<std::string> env = preloading(environment(), STEP_REMOVER_LIBRARY);
    env.push_back("SDLTEST_SKIP_STEP=present");
    ChildProcess& program = start({env});
    const std::optional<int> status = program.waitForExit(15s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(describe(status), "exit status 1");
    EXPECT_EQ(program.output(), "starting up");
    EXPECT_TRUE(std::regex_match(
        program.error(), std::regex(logLines({"Creating window", "Creating renderer", "Starting run loop",
                                              "RenderPresent: Could not set videomode on CRTC\\."}))))
        << program.error();
}

// An error text that only the first present leaves is one that SDL recovered from.
TEST_F(RunningProgram, ErrorTextOfTheFirstPresentAloneLeavesTheRunGoing)
{
    std::vector<std::string> env = preloading(environment(), STEP_REMOVER_LIBRARY);
    env.push_back("SDLTEST_SKIP_STEP=first-present");
    start({env});
    const Window window = waitForPicture();
    ASSERT_NE(window, 0U);
    EXPECT_TRUE(picturePresentedAgain(window));
    focus(window);
    typeKey(XK_Escape);
    expectNormalEnd(*program_);
}

// Indirect GLX, as over ssh -X to a server that allows it: Mesa's indirect
// context draws nothing into the window. The server is one that nothing of
// the test connects to: Xvfb 21.1.16 (Debian 13) crashes on that context,
// and Xlib would end any client of it.
TEST_F(RunningProgram, IndirectGlxThatDrawsNothingEndsWithStatusOne)
{
#ifdef SDL_TEST_SANITIZED
    GTEST_SKIP() << "Mesa's indirect GLX reads past the end of the server's version string (strtol in "
                    "libGLX_mesa), which AddressSanitizer ends the program for";
#endif
    const StartedServer indirect = startServer(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset", "+iglx"},
        currentEnvironment());
    std::vector<std::string> env = environment(false);
    env.insert(env.end(),
               {"DISPLAY=:" + indirect.announcement, "SDL_VIDEODRIVER=x11", "LIBGL_ALWAYS_INDIRECT=1"});
    ChildProcess& program = start({env});
    const std::optional<int> status = program.waitForExit(15s);
    if (indirect.process->hasExited()) {
        // The display went away under the program: Xlib ends it, with its own line.
        EXPECT_EQ(describe(status), "exit status 1");
        EXPECT_TRUE(std::regex_search(program.error(), std::regex("X connection to :[0-9]+ broken")))
            << program.error();
        RecordProperty("indirect_glx", "the X server crashed");
        return;
    }
    expectFirstFrameFault(program, "the background: 0,0,0 at \\(20, 20\\), not 240,240,240");
}

} // namespace
