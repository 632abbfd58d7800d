#pragma once

// Another process as /proc shows it: its state, parent and CPU time, for
// the benchmark and the tests alike.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The whole of a file of /proc/PID; empty once the process is gone, also when
// it goes while the file is read (libstdc++ throws on that read error).
inline std::string procFileOf(pid_t pid, const std::string& name)
{
    try {
        std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    } catch (const std::exception&) {
        return {};
    }
}

// The fields of /proc/PID/stat after the command name, which ends with the
// last ')' (it may hold spaces and parentheses): the state is the first,
// the parent's pid the second, utime and stime the 12th and 13th. None once
// the process is gone.
inline std::vector<std::string> statFieldsOf(pid_t pid)
{
    const std::string stat = procFileOf(pid, "stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return {};
    }
    std::istringstream stream(stat.substr(nameEnd + 1));
    std::vector<std::string> fields;
    for (std::string field; stream >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// CPU time the process has used so far, all its threads, in seconds; 0 once
// it is gone.
inline double cpuSecondsOf(pid_t pid)
{
    const std::vector<std::string> fields = statFieldsOf(pid);
    if (fields.size() < 13) {
        return 0;
    }
    const long long ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The share of one core, in percent, that the process uses over `span`.
inline double cpuPercentOver(pid_t pid, std::chrono::milliseconds span)
{
    const double before = cpuSecondsOf(pid);
    std::this_thread::sleep_for(span);
    return 100.0 * (cpuSecondsOf(pid) - before) / std::chrono::duration<double>(span).count();
}
