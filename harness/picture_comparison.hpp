#pragma once

// The test picture's size, colours and probes, and how a seen picture differs
// from a reference one. Nothing here needs SDL: ./run's verdict on an
// installed program builds it without SDL's development files.

#include "image.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

inline constexpr int pictureWidth = 800;
inline constexpr int pictureHeight = 600;

inline constexpr Rgb lightGrey{240, 240, 240};
inline constexpr Rgb red{200, 0, 0};
inline constexpr Rgb black{0, 0, 0};
inline constexpr Rgb blue{0, 0, 200};

// Pixels that together prove each drawing step: clear, fill, outline, line.
// The rectangle spans x 100..299 and y 100..249; the line runs from (50, 50)
// to (400, 300) and hits whole pixels at (50 + 7k, 50 + 5k).
struct Probe {
    int x, y;
    Rgb colour;
    const char* what;
};

inline constexpr std::array probes{
    Probe{10, 10, lightGrey, "background, top left"},
    Probe{799, 599, lightGrey, "background, bottom right"},
    Probe{150, 220, red, "fill, below the line"},
    Probe{101, 101, red, "fill, just inside the top-left corner"},
    Probe{298, 248, red, "fill, just inside the bottom-right corner"},
    Probe{200, 100, black, "outline, top edge"},
    Probe{200, 249, black, "outline, bottom edge"},
    Probe{100, 175, black, "outline, left edge"},
    Probe{299, 150, black, "outline, right edge"},
    Probe{100, 100, black, "outline, top-left corner"},
    Probe{299, 100, black, "outline, top-right corner"},
    Probe{100, 249, black, "outline, bottom-left corner"},
    Probe{299, 249, black, "outline, bottom-right corner"},
    Probe{99, 175, lightGrey, "just left of the rectangle"},
    Probe{300, 150, lightGrey, "just right of the rectangle"},
    Probe{200, 99, lightGrey, "just above the rectangle"},
    Probe{200, 250, lightGrey, "just below the rectangle"},
    Probe{50, 50, blue, "line, start"},
    Probe{400, 300, blue, "line, end"},
    Probe{120, 100, blue, "line over the outline's top edge"},
    Probe{260, 200, blue, "line over the fill"},
    Probe{330, 250, blue, "line past the right edge"},
    Probe{49, 49, lightGrey, "just before the line's start"},
    Probe{401, 301, lightGrey, "just past the line's end"},
};

// How `seen` (width x height pixels, row by row) differs from `expected`, a
// whole picture of the test picture's size: empty when it is the same;
// otherwise its size, or the number of pixels that differ and the probes that
// fail, which name the drawing step.
std::string differencesFromPicture(const std::vector<Rgb>& seen, int width, int height,
                                   const std::vector<Rgb>& expected);

// The pixels of `seen`, the picture scaled up by `factor` (its size
// factor x the picture's), that no filtering of the picture explains: those
// outside the range of colours, channel by channel, of the picture's pixels
// within one picture pixel of their place. A compositor that filters as it
// scales blends only neighbouring pixels, so it leaves none; a shape drawn in
// the wrong place leaves a band as wide as its error. The capture's outermost
// picture pixel all round is not judged: there the filter blends in what
// lies outside the window. An image of another size has every pixel counted.
std::size_t pixelsNoScalingExplains(const Image& seen, int factor, const std::vector<Rgb>& picture);

// Any image file that ImageMagick's convert reads (PNG, PPM, ...), decoded to
// 8 bits a channel; an empty image if it cannot be read.
Image readImageFile(const std::string& path);
