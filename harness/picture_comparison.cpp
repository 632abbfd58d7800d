#include "picture_comparison.hpp"

#include "child_process.hpp"

#include <chrono>
#include <sstream>

std::string differencesFromPicture(const std::vector<Rgb>& seen, int width, int height,
                                   const std::vector<Rgb>& expected)
{
    std::ostringstream differences;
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
        differing += i < expected.size() && seen[i] == expected[i] ? 0 : 1;
    }
    if (differing == 0) {
        return {};
    }
    differences << differing << " of " << seen.size() << " pixels differ";
    for (const Probe& probe : probes) {
        const Rgb pixel =
            seen[static_cast<std::size_t>(probe.y) * pictureWidth + static_cast<std::size_t>(probe.x)];
        if (!(pixel == probe.colour)) {
            differences << "\n  " << probe.what << " at (" << probe.x << ", " << probe.y << ") is "
                        << int{pixel.r} << "," << int{pixel.g} << "," << int{pixel.b};
        }
    }
    return differences.str();
}

Image readImageFile(const std::string& path)
{
    using namespace std::chrono_literals;
    // "--" would be a file name to convert; a path starting with "-" is made
    // relative so that it cannot be taken for an option.
    const std::string file = !path.empty() && path[0] == '-' ? "./" + path : path;
    ChildProcess convert({"/usr/bin/convert", file, "-depth", "8", "ppm:-"},
                         {{"PATH=/usr/bin:/bin"}, Stream::Captured, Stream::Null});
    if (convert.waitForExit(30s) != 0) {
        return {};
    }
    return parsePpm(convert.output());
}
