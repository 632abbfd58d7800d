#include "picture_check.hpp"

#include "test_picture.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Where each drawing step must show. The points of the background and the
// fill lie well inside them; those of the outline and the line on their path,
// where a pixel beside it may carry the colour instead.
struct Step {
    const char* name = nullptr;
    SDL_Color colour{};
    int reach = 0; // how far off a point, in pixels, the colour may be
    std::array<SDL_Point, 4> points{};
};

constexpr std::array steps{
    Step{"the background", backgroundColour, 0, {{{20, 20}, {360, 100}, {60, 280}, {390, 200}}}},
    Step{"the fill", fillColour, 0, {{{150, 220}, {280, 120}, {200, 200}, {120, 240}}}},
    Step{"the outline", outlineColour, 1, {{{200, 100}, {200, 249}, {100, 175}, {299, 150}}}},
    // The line hits whole pixels at (50 + 7k, 50 + 5k).
    Step{"the line", lineColour, 1, {{{85, 75}, {190, 150}, {260, 200}, {365, 275}}}},
};

// The part of the frame that holds every point and its neighbours: the
// picture's top-left corner, read once, as small as the points allow.
constexpr int readWidth = 392;
constexpr int readHeight = 282;

// Far below the smallest difference between two of the picture's colours,
// and above the rounding of a 5- or 6-bit channel.
constexpr int colourMargin = 40;

bool isClose(SDL_Color seen, SDL_Color wanted)
{
    return std::abs(seen.r - wanted.r) <= colourMargin && std::abs(seen.g - wanted.g) <= colourMargin &&
           std::abs(seen.b - wanted.b) <= colourMargin;
}

std::string text(SDL_Color colour)
{
    return std::to_string(colour.r) + "," + std::to_string(colour.g) + "," + std::to_string(colour.b);
}

class Frame {
public:
    Frame(int width, int height) : width_(width), height_(height), pixels_(std::size_t(width) * height) {}

    bool read(SDL_Renderer* renderer)
    {
        const SDL_Rect area{0, 0, width_, height_};
        return SDL_RenderReadPixels(renderer, &area, SDL_PIXELFORMAT_ARGB8888, pixels_.data(),
                                    width_ * static_cast<int>(sizeof(Uint32))) == 0;
    }

    // The colour at (x, y); none outside the part read.
    std::optional<SDL_Color> at(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) {
            return std::nullopt;
        }
        const Uint32 pixel = pixels_[std::size_t(y) * std::size_t(width_) + std::size_t(x)];
        return SDL_Color{Uint8(pixel >> 16), Uint8(pixel >> 8), Uint8(pixel), 255};
    }

private:
    int width_;
    int height_;
    std::vector<Uint32> pixels_;
};

bool showsNear(const Frame& frame, SDL_Point point, const Step& step)
{
    for (int dy = -step.reach; dy <= step.reach; ++dy) {
        for (int dx = -step.reach; dx <= step.reach; ++dx) {
            const std::optional<SDL_Color> seen = frame.at(point.x + dx, point.y + dy);
            if (seen && isClose(*seen, step.colour)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

std::string testPictureFault(SDL_Renderer* renderer)
{
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight) != 0) {
        return {};
    }
    Frame frame(std::clamp(outputWidth, 0, readWidth), std::clamp(outputHeight, 0, readHeight));
    if (!frame.read(renderer)) {
        return {};
    }
    for (const Step& step : steps) {
        for (const SDL_Point point : step.points) {
            // A point past a smaller output cannot be seen, so it does not count.
            const std::optional<SDL_Color> seen = frame.at(point.x, point.y);
            if (seen && !showsNear(frame, point, step)) {
                const std::string where =
                    " at (" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
                return std::string(step.name) + ": " + text(*seen) + where +
                       (step.reach > 0 ? " and near it" : "") + ", not " + text(step.colour);
            }
        }
    }
    return {};
}
