// One run of the built program under valgrind's memcheck, on Xvfb, with
// dropped files and text on the way: no invalid access and no leak but the
// graphics libraries' own (tests/valgrind.supp names them).

#include "suite_support.hpp"

#include <X11/keysym.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Start-up under valgrind is slow, the more so on a busy machine.
constexpr auto memcheckBudget = 400s;

// The records of memcheck's report that carry a stack: errors and leaks.
std::string recordsWithStacks(const std::string& report)
{
    std::istringstream lines(report);
    std::string records;
    std::string record;
    std::string line;
    while (std::getline(lines, line)) {
        // Lines read "==PID== text"; an empty text ends a record.
        const std::size_t end = line.find("== ");
        if (end == std::string::npos || line.size() == end + 3) {
            if (record.find(" at 0x") != std::string::npos) {
                records += record + "\n";
            }
            record.clear();
        } else {
            record += line.substr(end + 3) + "\n";
        }
    }
    return records;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// valgrind runs no AVX-512 code, and hides AVX-512 from the CPU's feature
// bits; yet on a CPU that has it, the llvmpipe of Mesa 20.3 (Debian 11)
// compiles its shaders into AVX-512 code all the same. The program then dies
// of SIGILL in its first frame, on an instruction with the EVEX prefix
// (0x62) that valgrind names: memcheck cannot run the program there.
bool valgrindCannotRunLlvmpipe(const std::string& report)
{
    return report.find("unhandled instruction bytes: 0x62") != std::string::npos;
}

TEST_F(RunningProgram, MemcheckFindsNoInvalidAccessAndNoLeak)
{
    // %p: programs that the program starts (D-Bus may start one) write their own reports.
    const std::string reports = runtimeDir_ + "/memcheck.%p.log";
    start({environment()}, {VALGRIND, "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite",
                            "--errors-for-leak-kinds=definite",
                            // Keeps the names of libraries unloaded before exit, such as
                            // Mesa's driver, so that their leaks can be told apart.
                            "--keep-debuginfo=yes", "--num-callers=50",
                            std::string("--suppressions=") + VALGRIND_SUPPRESSIONS, "--log-file=" + reports});
    const std::string reportFile = runtimeDir_ + "/memcheck." + std::to_string(program_->pid()) + ".log";
    ASSERT_TRUE(waitForLogLine(*program_, "Starting run loop", memcheckBudget)) << program_->error();
    // The first frame tells: the picture shows, or the program dies in it.
    const PictureSeen first = pollForPicture(server_, *program_, memcheckBudget);
    if (!first.matches && program_->hasExited() && valgrindCannotRunLlvmpipe(readFile(reportFile))) {
        GTEST_SKIP() << "valgrind cannot run the AVX-512 code that Mesa's llvmpipe made for this CPU";
    }
    ASSERT_TRUE(first.matches) << "the test picture did not show: " << first.differences << "\nstderr:\n"
                               << program_->error();
    const Window window = server_.shownWindow();
    dropFilesAndText(window);
    focus(window);
    typeKey(XK_Escape);
    expectExitStatusZero(*program_, memcheckBudget);

    const std::string report = readFile(reportFile);
    std::smatch summary;
    ASSERT_TRUE(std::regex_search(report, summary, std::regex(R"(ERROR SUMMARY: ([0-9,]+) errors)")))
        << "no memcheck report:\n"
        << report;
    EXPECT_NE(report.find("LEAK SUMMARY"), std::string::npos) << "the leak check did not run";
    EXPECT_EQ(summary[1].str(), "0") << recordsWithStacks(report);
}

} // namespace
