/*
 * Decides whether SDL's current driver is one that shows nothing and is absent from the requested
 * list, comparing names without regard to case.
 */
#include "video_driver.hpp"

#include <SDL.h>

#include <algorithm>
#include <string_view>

namespace {

// SDL matches driver names without regard to case.
bool sameName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return SDL_tolower(static_cast<unsigned char>(x)) == SDL_tolower(static_cast<unsigned char>(y));
    });
}

bool listNames(std::string_view list, std::string_view driver)
{
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (sameName(list.substr(0, comma), driver)) {
            return true;
        }
        // With "x11,dummy" the first pass compares "x11" and drops four characters, leaving
        // "dummy"; with no comma left, the whole rest goes and the loop ends.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
    return false;
}

} // namespace

bool isUnrequestedHeadlessDriver(const char* current, const char* requested)
{
    if (current == nullptr) {
        return false;
    }
    const std::string_view driver(current);
    if (!sameName(driver, "offscreen") && !sameName(driver, "dummy")) {
        return false;
    }
    return requested == nullptr || !listNames(requested, driver);
}
