#include "video_driver.hpp"

#include <gtest/gtest.h>

namespace {

struct DriverCase {
    const char* current;
    const char* requested;
    bool refused;
};

class HeadlessDriver : public testing::TestWithParam<DriverCase> {};

TEST_P(HeadlessDriver, IsRefusedUnlessRequested)
{
    EXPECT_EQ(isUnrequestedHeadlessDriver(GetParam().current, GetParam().requested), GetParam().refused)
        << GetParam().current
        << " with SDL_VIDEODRIVER=" << (GetParam().requested != nullptr ? GetParam().requested : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, HeadlessDriver,
    testing::Values(DriverCase{"x11", nullptr, false}, DriverCase{"wayland", "wayland", false},
                    // SDL 2's fall-backs when no display answers.
                    DriverCase{"offscreen", nullptr, true}, DriverCase{"dummy", nullptr, true},
                    DriverCase{"offscreen", "", true}, DriverCase{"offscreen", "x11", true},
                    // Named, alone, in a list, or in another case: asked for.
                    DriverCase{"offscreen", "offscreen", false}, DriverCase{"dummy", "x11,dummy", false},
                    DriverCase{"offscreen", "wayland,offscreen,x11", false},
                    DriverCase{"offscreen", "OffScreen", false},
                    // A name that only starts or ends like the driver is another driver.
                    DriverCase{"offscreen", "offscreen2", true}, DriverCase{"dummy", "x11,mydummy", true},
                    DriverCase{"x11", "offscreen", false}));

} // namespace
