// picture-verdict SCREENSHOT [REFERENCE]
// Says whether SCREENSHOT (any image file that ImageMagick reads) is the test
// picture, pixel for pixel: it prints "exact" and exits 0, or prints how it
// differs (its size, or how many pixels differ and which probes fail, which
// name the drawing step) and exits 1. A file that cannot be read exits 2.
// REFERENCE is the README's picture unless given; the end-to-end suite holds
// that picture to be the one SDL's software renderer draws.

#include "picture_comparison.hpp"

#include <iostream>
#include <span>
#include <string>

int main(int argc, char** argv)
{
    const std::span<char*> arguments(argv, static_cast<std::size_t>(argc));
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::cerr << "usage: picture-verdict SCREENSHOT [REFERENCE]\n";
        return 2;
    }
    const std::string referencePath = arguments.size() == 3 ? arguments[2] : TEST_PICTURE_PNG;
    const Image reference = readImageFile(referencePath);
    if (reference.width != pictureWidth || reference.height != pictureHeight) {
        std::cerr << "picture-verdict: " << referencePath << " is not an 800x600 picture\n";
        return 2;
    }
    const Image seen = readImageFile(arguments[1]);
    if (seen.pixels.empty()) {
        std::cerr << "picture-verdict: cannot read " << arguments[1] << "\n";
        return 2;
    }
    const std::string differences =
        differencesFromPicture(seen.pixels, seen.width, seen.height, reference.pixels);
    std::cout << (differences.empty() ? "exact" : differences) << "\n";
    return differences.empty() ? 0 : 1;
}
