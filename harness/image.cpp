/*
 * Turns the bytes of a binary PPM into an Image, checking the header and the length before a pixel
 * is stored; input that fails a check gives an empty image.
 */
#include "image.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// The next number of a PPM header, past whitespace and comments.
int headerNumber(std::istream& in)
{
    in >> std::ws;
    while (in.peek() == '#') {
        std::string comment;
        std::getline(in, comment);
        in >> std::ws;
    }
    // Stays 0 if no number can be read, which parsePpm rejects as a size or a maximum.
    int value = 0;
    in >> value;
    return value;
}

} // namespace

Image parsePpm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic(2, '\0');
    in.read(magic.data(), 2);
    const int width = headerNumber(in);
    const int height = headerNumber(in);
    const int maxValue = headerNumber(in);
    in.get(); // the one whitespace byte before the pixels
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto start = static_cast<std::size_t>(in.tellg());
    // `!in` is tested first because tellg gives -1 after a failed read, which makes `start`
    // meaningless. A header of 11 bytes for a 2 by 1 image needs exactly 6 more, 17 in all, so the
    // loop below stays within `bytes`.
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

Image readPpmFile(const std::string& path)
{
    // A file that cannot be opened reads as no bytes, so the result is the empty image.
    std::ifstream file(path, std::ios::binary);
    return parsePpm({std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
}
