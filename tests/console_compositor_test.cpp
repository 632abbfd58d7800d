// The console while a compositor holds the display: with labwc or wayfire
// running on the VM's GPU (tests/console/desktops), the program started from
// the console (root, a console login's environment) on SDL's KMSDRM backend
// cannot become the display's master. It must end with status 1, its banner,
// and one line that says why, after any progress lines; that line is
// recorded as fatal_line.

#include "desktop_driver.hpp"
#include "suite_support.hpp"

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

std::string readWhole(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string caseName(const testing::TestParamInfo<std::string>& info)
{
    return info.param;
}

class WhileACompositorHoldsTheDisplay : public testing::TestWithParam<std::string> {
protected:
    DesktopDriver desktop_{GetParam(), DesktopDriver::driverFile(GetParam(), SDL_TEST_DESKTOP_FOLDER)};
    TemporaryFolder outputs_{"sdl-test-console"};
};

TEST_P(WhileACompositorHoldsTheDisplay, KmsdrmEndsWithStatusOneAndOneLine)
{
    const DriverAnswer start = desktop_.start();
    if (start.status == DesktopDriver::cannot) {
        RecordProperty("known_desktop_fault", start.error);
        GTEST_SKIP() << start.error;
    }
    ASSERT_EQ(start.status, 0) << start.error;
    ASSERT_EQ(desktop_.run("install", {SDL_TEST_EXECUTABLE}).status, 0);
    const DriverAnswer run = desktop_.run("run", {"p", "SDL_VIDEODRIVER=kmsdrm"});
    ASSERT_EQ(run.status, 0) << run.error;
    const DriverAnswer waited = desktop_.run("wait", {"p", "60", outputs_.path()});
    ASSERT_EQ(waited.status, 0) << waited.error;
    const std::string error = readWhole(outputs_.path() + "/stderr");
    RecordProperty("end", waited.output);
    const std::size_t lastStart = error.find_last_of('\n', error.size() - 2);
    RecordProperty("fatal_line", lastStart == std::string::npos ? error : error.substr(lastStart + 1));
    EXPECT_EQ(waited.output, "exit 1\n") << error;
    EXPECT_EQ(readWhole(outputs_.path() + "/stdout"), "starting up");
    const std::regex anyProgress("(" + logLines({"Creating window"}) + ")?(" +
                                 logLines({"Creating renderer"}) + ")?(" + logLines({"Starting run loop"}) +
                                 ")?" + logLines({"[^\n]*"}));
    EXPECT_TRUE(std::regex_match(error, anyProgress)) << error;
    // The compositor keeps the screen.
    const DriverAnswer shown = desktop_.run("guest", {"cat /sys/kernel/debug/dri/0/state"});
    EXPECT_EQ(shown.output.find("allocated by = sdl-test"), std::string::npos) << shown.output;
}

INSTANTIATE_TEST_SUITE_P(Console, WhileACompositorHoldsTheDisplay,
                         testing::ValuesIn(DesktopDriver::desktops(SDL_TEST_DESKTOP_FOLDER)), caseName);

} // namespace
