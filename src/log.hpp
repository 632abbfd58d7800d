#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Writes all of `text` to `fd`, retrying interrupted and partial writes.
// Errors are ignored: a closed or broken stream must not end the run.
void writeAll(int fd, std::string_view text);

// "YYYY/MM/DD HH:MM:SS message\n" in local time (TZ honoured); the line feed
// is added only when the message does not already end with one. A time that
// local time cannot show gets "----/--/-- --:--:--" instead.
std::string formatLogLine(std::string_view message, std::time_t when);

// Writes one log line for the current time to stderr, in a single write.
void logLine(std::string_view message);

// Logs `message` and ends the process at once with status 1.
[[noreturn]] void fatal(std::string_view message);
