#pragma once

#include <SDL.h>

// The test picture's colours and shapes, in the renderer's output pixels.
inline constexpr SDL_Color backgroundColour{240, 240, 240, 255};
inline constexpr SDL_Color fillColour{200, 0, 0, 255};
inline constexpr SDL_Color outlineColour{0, 0, 0, 255};
inline constexpr SDL_Color lineColour{0, 0, 200, 255};
inline constexpr SDL_Rect testRect{100, 100, 200, 150};
inline constexpr SDL_Point lineStart{50, 50};
inline constexpr SDL_Point lineEnd{400, 300};
