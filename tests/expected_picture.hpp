#pragma once

#include "image.hpp"
#include "picture_comparison.hpp"

#include <SDL.h>

#include <string>
#include <vector>

// The test picture as SDL's software renderer draws it, row by row.
std::vector<Rgb> renderExpectedPicture();

// How `seen` (width x height pixels, row by row) differs from the test
// picture that SDL's software renderer draws: differencesFromPicture's
// account, empty when it is the same.
std::string differencesFromTestPicture(const std::vector<Rgb>& seen, int width, int height);
