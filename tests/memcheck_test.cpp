// One normal run of the built program under valgrind's memcheck, on Xvfb.

#include "running_program.hpp"

#include <X11/keysym.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Memcheck's report split into its blocks, one error or loss record each.
std::vector<std::string> reportBlocks(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> blocks(1);
    std::string line;
    while (std::getline(file, line)) {
        // Lines read "==PID== text"; an empty text ends a block.
        const std::size_t end = line.find("== ");
        const std::string text = end == std::string::npos ? "" : line.substr(end + 3);
        if (text.empty()) {
            if (!blocks.back().empty()) {
                blocks.emplace_back();
            }
        } else {
            blocks.back() += text + "\n";
        }
    }
    return blocks;
}

// True when the first frame above the allocator lies in the program itself.
bool allocatedByTheProgram(const std::string& block)
{
    std::istringstream lines(block);
    std::string line;
    while (std::getline(lines, line)) {
        const bool isFrame =
            line.find("at 0x") != std::string::npos || line.find("by 0x") != std::string::npos;
        if (!isFrame || line.find("vgpreload_memcheck") != std::string::npos) {
            continue;
        }
        return line.find(SDL_TEST_EXECUTABLE) != std::string::npos;
    }
    return false;
}

TEST_F(RunningProgram, MemcheckSeesNoInvalidAccessAndNoLeakOfItsOwn)
{
    const std::string report = runtimeDir_ + "/memcheck.log";
    start({environment()}, {VALGRIND, "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                            std::string("--suppressions=") + VALGRIND_SUPPRESSIONS, "--log-file=" + report});
    const Window window = waitForPicture(120s);
    ASSERT_NE(window, 0U);
    focus(window);
    typeKey(XK_Escape);
    expectExitStatusZero(120s);

    int lossRecords = 0;
    for (const std::string& block : reportBlocks(report)) {
        EXPECT_EQ(block.find("Invalid read"), std::string::npos) << block;
        EXPECT_EQ(block.find("Invalid write"), std::string::npos) << block;
        EXPECT_EQ(block.find("Invalid free"), std::string::npos) << block;
        if (block.find("definitely lost in loss record") != std::string::npos) {
            ++lossRecords;
            EXPECT_FALSE(allocatedByTheProgram(block)) << block;
        }
    }
    RecordProperty("definitely_lost_records_outside_the_program", lossRecords);
}

} // namespace
