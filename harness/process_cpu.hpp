#pragma once

// How much CPU time another process takes, read from /proc, for the
// benchmark and the tests alike.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

// CPU time the process has used so far, all its threads, in seconds; 0 once
// it is gone.
inline double cpuSecondsOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return 0;
    }
    // Fields after the command name, which ends with the last ')'; utime and
    // stime are the 12th and 13th of them.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) {
            ticks += std::stoll(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one core, in percent, that the process uses over `span`.
inline double cpuPercentOver(pid_t pid, std::chrono::milliseconds span)
{
    const double before = cpuSecondsOf(pid);
    std::this_thread::sleep_for(span);
    return 100.0 * (cpuSecondsOf(pid) - before) / std::chrono::duration<double>(span).count();
}
