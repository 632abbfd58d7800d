/*
 * Judges captured pictures in two ways: exactly, pixel for pixel against a reference, and loosely,
 * allowing for the blending of a scaled-up window. Both check the size first, because the indexing
 * after it relies on the 800x600 layout. Images from files come through ImageMagick's convert,
 * whose PPM output parsePpm decodes.
 */
#include "picture_comparison.hpp"

#include "child_process.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>

std::string differencesFromPicture(const std::vector<Rgb>& seen, int width, int height,
                                   const std::vector<Rgb>& expected)
{
    std::ostringstream differences;
    // An empty capture of 0x0 passes this test, as its 0 pixels match 0 x 0, and is reported by
    // the size check below.
    if (seen.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        differences << "no " << width << "x" << height << " picture could be read";
        return differences.str();
    }
    if (width != pictureWidth || height != pictureHeight) {
        differences << "the picture is " << width << "x" << height << ", not " << pictureWidth << "x"
                    << pictureHeight;
        return differences.str();
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // A pixel past the end of `expected` counts as differing, so a short reference cannot
        // yield an exact match.
        differing += i < expected.size() && seen[i] == expected[i] ? 0 : 1;
    }
    if (differing == 0) {
        return {};
    }
    differences << differing << " of " << seen.size() << " pixels differ";
    for (const Probe& probe : probes) {
        // The size checks above keep every probe inside `seen`. A difference that touches no probe
        // still shows in the count.
        const Rgb pixel =
            seen[static_cast<std::size_t>(probe.y) * pictureWidth + static_cast<std::size_t>(probe.x)];
        if (!(pixel == probe.colour)) {
            differences << "\n  " << probe.what << " at (" << probe.x << ", " << probe.y << ") is "
                        << int{pixel.r} << "," << int{pixel.g} << "," << int{pixel.b};
        }
    }
    return differences.str();
}

std::size_t pixelsNoScalingExplains(const Image& seen, int factor, const std::vector<Rgb>& picture)
{
    if (factor < 1 || seen.width != factor * pictureWidth || seen.height != factor * pictureHeight) {
        return seen.pixels.size();
    }
    // Each picture pixel's neighbourhood, as its lowest and highest colour.
    std::vector<Rgb> lowest(picture.size());
    std::vector<Rgb> highest(picture.size());
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            // Starting from the opposite extremes lets the first pixel visited set both bounds.
            // The clamped loops take in the pixel itself: 4 pixels at a corner, 9 away from the
            // edges.
            Rgb low{255, 255, 255};
            Rgb high{0, 0, 0};
            for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, pictureHeight - 1); ++ny) {
                for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, pictureWidth - 1); ++nx) {
                    const Rgb& pixel = picture[static_cast<std::size_t>(ny) * pictureWidth + nx];
                    low = {std::min(low.r, pixel.r), std::min(low.g, pixel.g), std::min(low.b, pixel.b)};
                    high = {std::max(high.r, pixel.r), std::max(high.g, pixel.g), std::max(high.b, pixel.b)};
                }
            }
            lowest[static_cast<std::size_t>(y) * pictureWidth + x] = low;
            highest[static_cast<std::size_t>(y) * pictureWidth + x] = high;
        }
    }
    std::size_t unexplained = 0;
    // Integer division maps a capture pixel to its picture pixel: with factor 2, x 201 falls in
    // column 100 and is judged against columns 99 to 101. The columns skipped are then 0, 1, 1598
    // and 1599.
    for (int y = factor; y < seen.height - factor; ++y) {
        for (int x = factor; x < seen.width - factor; ++x) {
            const std::size_t place = static_cast<std::size_t>(y / factor) * pictureWidth + x / factor;
            const Rgb& pixel = seen.pixels[static_cast<std::size_t>(y) * seen.width + x];
            const Rgb& low = lowest[place];
            const Rgb& high = highest[place];
            const bool within = low.r <= pixel.r && pixel.r <= high.r && low.g <= pixel.g &&
                                pixel.g <= high.g && low.b <= pixel.b && pixel.b <= high.b;
            unexplained += within ? 0 : 1;
        }
    }
    return unexplained;
}

Image readImageFile(const std::string& path)
{
    using namespace std::chrono_literals;
    // "--" would be a file name to convert; a path starting with "-" is made
    // relative so that it cannot be taken for an option.
    const std::string file = !path.empty() && path[0] == '-' ? "./" + path : path;
    ChildProcess convert({"/usr/bin/convert", file, "-depth", "8", "ppm:-"},
                         {{"PATH=/usr/bin:/bin"}, Stream::Captured, Stream::Null});
    // The output is parsed only after exit status 0, so what a failed conversion wrote is never
    // taken for a picture.
    if (convert.waitForExit(30s) != 0) {
        return {};
    }
    return parsePpm(convert.output());
}
