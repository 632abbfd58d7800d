#pragma once

#include <SDL.h>

#include <string>

// Reads back the frame that `renderer` holds, before it is presented, and
// tells which drawing step left no trace in it: "the fill: 240,240,240 at
// (150, 220), not 200,0,0". Empty when every step is there, and when the
// renderer cannot read its frame back. Colours count within a margin that
// 16-bit screens (RGB565) need, and the outline and the line may lie a pixel
// off their path, as GPUs rasterise them.
std::string testPictureFault(SDL_Renderer* renderer);
