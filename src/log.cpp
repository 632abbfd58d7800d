#include "log.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string formatLogLine(std::string_view message, std::time_t when)
{
    // localtime_r does not re-read TZ by itself; tzset makes a changed zone count.
    tzset();
    std::tm local{};
    std::string line;
    if (localtime_r(&when, &local) != nullptr) {
        std::array<char, 32> header{};
        const std::size_t headerLength =
            std::strftime(header.data(), header.size(), "%Y/%m/%d %H:%M:%S ", &local);
        line.assign(header.data(), headerLength);
    } else {
        // A time whose year does not fit: the message still counts, under a
        // header of the same width that shows the time is unknown.
        line = "----/--/-- --:--:-- ";
    }
    line += message;
    if (!line.ends_with('\n')) {
        line += '\n';
    }
    return line;
}

void logLine(std::string_view message)
{
    writeAll(STDERR_FILENO, formatLogLine(message, std::time(nullptr)));
}

void fatal(std::string_view message)
{
    logLine(message);
    // Nothing is released on this path; the operating system reclaims it.
    std::_Exit(EXIT_FAILURE);
}
