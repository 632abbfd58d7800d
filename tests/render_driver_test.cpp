// The program with each render driver that the SDL at hand offers, asked for
// by name through SDL_RENDER_DRIVER, as a user checks one video path: the
// exact picture from the very driver asked for, or the program's refusal of
// a driver that is not hardware-accelerated. A preloaded probe tells which
// driver SDL created, since SDL silently falls back to another when the one
// asked for cannot be created or is not built in.

#include "suite_support.hpp"

#include <SDL.h>
#include <X11/keysym.h>

#include <fstream>
#include <regex>

namespace {

struct RenderDriver {
    std::string name;
    bool software = false; // SDL lists it as a software renderer
};

// SDL's render drivers in the order it tries them; listing them needs no set-up.
std::vector<RenderDriver> offeredRenderDrivers()
{
    std::vector<RenderDriver> drivers;
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0) {
            drivers.push_back({info.name, (info.flags & SDL_RENDERER_SOFTWARE) != 0});
        }
    }
    return drivers;
}

class RenderDrivers : public RunningProgram {
protected:
    // Starts the program under the probe, with `driver` asked for, or none.
    ChildProcess& startAsking(const std::string& driver = "")
    {
        std::vector<std::string> env = preloading(environment(), RENDERER_PROBE_LIBRARY);
        env.push_back("SDLTEST_RENDERER_OUT=" + rendererFile_);
        if (!driver.empty()) {
            env.push_back("SDL_RENDER_DRIVER=" + driver);
        }
        return start({env});
    }

    // The renderer that SDL created, as the probe saw it; empty if none.
    std::string createdRenderer() const
    {
        std::ifstream file(rendererFile_);
        std::string name;
        std::getline(file, name);
        return name;
    }

    void expectPictureThenNormalEnd(ChildProcess& program)
    {
        const Window window = waitForPicture();
        ASSERT_NE(window, 0U);
        focus(window);
        typeKey(XK_Escape);
        expectNormalEnd(program);
    }

private:
    const std::string rendererFile_ = runtimeDir_ + "/renderer.txt";
};

class EachRenderDriver : public RenderDrivers, public testing::WithParamInterface<RenderDriver> {};

TEST_P(EachRenderDriver, DrawsTheExactPictureOrIsRefused)
{
    const RenderDriver& driver = GetParam();
    ChildProcess& program = startAsking(driver.name);
    if (driver.software) {
        const std::optional<int> status = program.waitForExit(std::chrono::seconds(15));
        EXPECT_EQ(describe(status), "exit status 1");
        EXPECT_EQ(program.output(), "starting up");
        EXPECT_TRUE(std::regex_match(program.error(),
                                     std::regex(logLines({"Creating window", "Creating renderer",
                                                          "CreateRenderer: the \"" + driver.name +
                                                              "\" renderer is not hardware-accelerated"}))))
            << program.error();
    } else {
        expectPictureThenNormalEnd(program);
    }
    EXPECT_EQ(createdRenderer(), driver.name) << "SDL created another driver than the one asked for";
}

INSTANTIATE_TEST_SUITE_P(Offered, EachRenderDriver, testing::ValuesIn(offeredRenderDrivers()),
                         [](const testing::TestParamInfo<RenderDriver>& info) { return info.param.name; });

// With none asked for, SDL takes the first driver in its order that gives an
// accelerated renderer with vertical sync.
TEST_F(RenderDrivers, DefaultIsTheFirstAcceleratedDriverOffered)
{
    const std::vector<RenderDriver> drivers = offeredRenderDrivers();
    const auto first =
        std::find_if(drivers.begin(), drivers.end(), [](const RenderDriver& d) { return !d.software; });
    ASSERT_NE(first, drivers.end()) << "SDL offers no accelerated render driver";
    expectPictureThenNormalEnd(startAsking());
    EXPECT_EQ(createdRenderer(), first->name);
}

} // namespace
