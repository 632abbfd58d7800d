#pragma once

#include "expected_picture.hpp"

#include <string>
#include <vector>

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels; // row by row
};

// Reads a binary PPM (P6, 8 bits a channel); an empty image if it is not one.
Image parsePpm(const std::string& bytes);

// Reads an image file of any format ImageMagick knows (PNG, PPM, ...).
Image readImageFile(const std::string& path);
