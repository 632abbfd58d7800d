#pragma once

// Whether the SDL that this process links offers a video driver. Header
// only: the harness library links no SDL itself, the suites and the
// benchmark that ask this do.

#include <SDL.h>

#include <string>

inline bool sdlOffersVideoDriver(const std::string& name)
{
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        if (name == SDL_GetVideoDriver(i)) {
            return true;
        }
    }
    return false;
}
