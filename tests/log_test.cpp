#include "log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

// 2026-02-28 22:45:07 UTC: late enough in the day that eastern zones are
// already in March.
constexpr std::time_t fixedTime = 1772318707;

// Sets TZ for one test and puts the previous value back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
    }
    ~ScopedTimeZone()
    {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

struct ZoneCase {
    const char* zone;
    const char* expectedLine;
};

class LogHeader : public testing::TestWithParam<ZoneCase> {};

TEST_P(LogHeader, ShowsLocalDateAndTimeOfTheZone)
{
    const ScopedTimeZone zone(GetParam().zone);
    EXPECT_EQ(formatLogLine("Creating window", fixedTime), GetParam().expectedLine);
}

INSTANTIATE_TEST_SUITE_P(Zones, LogHeader,
                         testing::Values(ZoneCase{"UTC0", "2026/02/28 22:45:07 Creating window\n"},
                                         // UTC+14, beyond UTC+12: the date moves to the next month.
                                         ZoneCase{"<+14>-14", "2026/03/01 12:45:07 Creating window\n"},
                                         // UTC+05:30: half-hour offset, and zero-padded hour.
                                         ZoneCase{"<+0530>-5:30", "2026/03/01 04:15:07 Creating window\n"},
                                         // UTC-10: the day before.
                                         ZoneCase{"<-10>10", "2026/02/28 12:45:07 Creating window\n"}));

TEST(LogLine, ShowsAnUnknownTimeWhenLocalTimeCannotHoldIt)
{
    const ScopedTimeZone zone("UTC0");
    const std::string line = formatLogLine("Creating window", std::numeric_limits<std::time_t>::max());
    if constexpr (sizeof(std::time_t) > 4) {
        // Its year is far beyond what struct tm holds, so localtime_r fails.
        EXPECT_EQ(line, "----/--/-- --:--:-- Creating window\n");
    } else {
        // A 32-bit time_t (armhf before Debian 13) ends in 2038, which it holds.
        EXPECT_EQ(line, "2038/01/19 03:14:07 Creating window\n");
    }
}

struct LineFeedCase {
    const char* message;
    const char* expectedAfterHeader;
};

class LogLineFeed : public testing::TestWithParam<LineFeedCase> {};

TEST_P(LogLineFeed, IsAddedOnlyWhenMissing)
{
    const ScopedTimeZone zone("UTC0");
    const std::string header = "2026/02/28 22:45:07 ";
    EXPECT_EQ(formatLogLine(GetParam().message, fixedTime), header + GetParam().expectedAfterHeader);
}

INSTANTIATE_TEST_SUITE_P(Messages, LogLineFeed,
                         testing::Values(LineFeedCase{"Starting run loop", "Starting run loop\n"},
                                         LineFeedCase{"ends with one\n", "ends with one\n"},
                                         LineFeedCase{"ends with two\n\n", "ends with two\n\n"},
                                         LineFeedCase{"inner\nbreak", "inner\nbreak\n"},
                                         LineFeedCase{"", "\n"}));

} // namespace
