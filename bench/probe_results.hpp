#pragma once

// What the frame probe shares with the programs that read its results: the
// clock its times are taken on, and its file of "key value" lines.

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

inline long long monotonicNs()
{
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        // Linux always has this clock; without it no figure would mean anything.
        std::abort();
    }
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

inline std::map<std::string, double> readProbeResults(const std::string& path)
{
    std::map<std::string, double> values;
    std::ifstream file(path);
    std::string key;
    double value = 0;
    while (file >> key >> value) {
        values[key] = value;
    }
    return values;
}
