// pixelsNoScalingExplains, the layout cases' judge of a capture at scale 2:
// the picture scaled up exactly, or filtered as a compositor does with its
// window's surroundings blended into the edge, is all explained; a fill drawn
// in the wrong place is not, though it changes fewer pixels than filtering.

#include "expected_picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// `picture` scaled up twice, each pixel sampled between the picture's four
// nearest pixels (bilinear, as the compositors' GL filtering), with `frame`
// for the outermost two rows and columns.
Image filteredTwice(const std::vector<Rgb>& picture, Rgb frame)
{
    Image image{2 * pictureWidth, 2 * pictureHeight, {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    auto at = [&](int x, int y) -> const Rgb& {
        return picture[static_cast<std::size_t>(std::clamp(y, 0, pictureHeight - 1)) * pictureWidth +
                       std::clamp(x, 0, pictureWidth - 1)];
    };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const double u = (x + 0.5) / 2 - 0.5;
            const double v = (y + 0.5) / 2 - 0.5;
            const int left = static_cast<int>(std::floor(u));
            const int top = static_cast<int>(std::floor(v));
            const double du = u - left;
            const double dv = v - top;
            auto blend = [&](auto channel) {
                const double value = (1 - du) * (1 - dv) * channel(at(left, top)) +
                                     du * (1 - dv) * channel(at(left + 1, top)) +
                                     (1 - du) * dv * channel(at(left, top + 1)) +
                                     du * dv * channel(at(left + 1, top + 1));
                return static_cast<std::uint8_t>(std::lround(value));
            };
            const bool edge = x < 2 || y < 2 || x >= image.width - 2 || y >= image.height - 2;
            image.pixels[static_cast<std::size_t>(y) * image.width + x] =
                edge ? frame
                     : Rgb{blend([](const Rgb& p) { return p.r; }), blend([](const Rgb& p) { return p.g; }),
                           blend([](const Rgb& p) { return p.b; })};
        }
    }
    return image;
}

TEST(ScaledPicture, ExactOrFilteredIsExplained)
{
    const std::vector<Rgb> picture = renderExpectedPicture();
    const Image filtered = filteredTwice(picture, Rgb{0, 160, 0});
    EXPECT_EQ(pixelsNoScalingExplains(filtered, 2, picture), 0U);

    Image exact{2 * pictureWidth, 2 * pictureHeight, {}};
    for (int y = 0; y < exact.height; ++y) {
        for (int x = 0; x < exact.width; ++x) {
            exact.pixels.push_back(picture[static_cast<std::size_t>(y / 2) * pictureWidth + x / 2]);
        }
    }
    EXPECT_EQ(pixelsNoScalingExplains(exact, 2, picture), 0U);
}

TEST(ScaledPicture, AFillInTheWrongPlaceIsNot)
{
    const std::vector<Rgb> picture = renderExpectedPicture();
    // The fill 20 pixels to the right, under the outline and the line as
    // they were.
    std::vector<Rgb> moved = picture;
    for (int y = 101; y < 249; ++y) {
        for (int x = 101; x < 320; ++x) {
            Rgb& pixel = moved[static_cast<std::size_t>(y) * pictureWidth + x];
            if (pixel == red || pixel == lightGrey) {
                pixel = x < 121 ? lightGrey : red;
            }
        }
    }
    const Image filtered = filteredTwice(moved, lightGrey);
    // Bands where the fill is missing and where it spills over, each about
    // 20 picture pixels wide, not a few pixels along the edges.
    EXPECT_GT(pixelsNoScalingExplains(filtered, 2, picture), std::size_t{2} * 18 * 140 * 4);
}

TEST(ScaledPicture, AnotherSizeIsNotThePicture)
{
    const Image small{640, 480, std::vector<Rgb>(std::size_t{640} * 480, lightGrey)};
    EXPECT_EQ(pixelsNoScalingExplains(small, 1, renderExpectedPicture()), small.pixels.size());
}

} // namespace
