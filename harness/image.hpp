#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row
};

// Reads a binary PPM (P6, 8 bits a channel), as the desktop drivers write
// their captures; an empty image if it is not one.
Image parsePpm(const std::string& bytes);
Image readPpmFile(const std::string& path);
