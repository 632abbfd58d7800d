/*
 * Turns an image file into Rgb pixels by having ImageMagick's convert write it as a binary PPM to
 * standard output, which is then parsed from memory. Failure at either step gives an Image of size
 * 0 x 0 without pixels.
 */
#include "image_file.hpp"

#include "child_process.hpp"

#include <sstream>

Image parsePpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get(); // the one whitespace byte before the pixels
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto start = static_cast<std::size_t>(in.tellg());
    // The byte count must match exactly: 800 x 600 needs 1440000 bytes after the header. This also
    // keeps bytes[i + 2] in range below.
    if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0 ||
        bytes.size() - start != 3 * size) {
        return {};
    }
    Image image{width, height, {}};
    image.pixels.reserve(size);
    for (std::size_t i = start; i < bytes.size(); i += 3) {
        image.pixels.push_back({static_cast<std::uint8_t>(bytes[i]), static_cast<std::uint8_t>(bytes[i + 1]),
                                static_cast<std::uint8_t>(bytes[i + 2])});
    }
    return image;
}

Image readImageFile(const std::string& path)
{
    // Depth 8 gives the maximum value of 255 that parsePpm insists on.
    ChildProcess convert({"/usr/bin/convert", path, "-depth", "8", "ppm:-"}, {{"PATH=/usr/bin:/bin"}});
    if (convert.waitForExit(std::chrono::seconds(30)) != 0) {
        return {};
    }
    return parsePpm(convert.output());
}
