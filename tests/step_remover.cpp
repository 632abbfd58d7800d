// A preloaded library (LD_PRELOAD) that plants a fault in the program's
// drawing: the step that SDLTEST_SKIP_STEP names ("clear", "fill", "outline"
// or "line") draws nothing and reports success, as a driver that drops a
// draw would. "present" shows nothing and leaves SDL's error text, as SDL 3's
// console backend does when the kernel refuses its mode set; "first-present"
// shows the frame and leaves an error text on the first present only, as
// SDL 3's console backend does where it makes the mode set another way. The
// other steps draw as usual.

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

bool skipped(const char* step)
{
    const char* named = std::getenv("SDLTEST_SKIP_STEP");
    return named != nullptr && std::strcmp(named, step) == 0;
}

template <typename Function> Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int SDL_RenderClear(SDL_Renderer* renderer)
{
    static const auto clear = real<int (*)(SDL_Renderer*)>("SDL_RenderClear");
    return skipped("clear") ? 0 : clear(renderer);
}

extern "C" int SDL_RenderFillRect(SDL_Renderer* renderer, const SDL_Rect* rect)
{
    static const auto fill = real<int (*)(SDL_Renderer*, const SDL_Rect*)>("SDL_RenderFillRect");
    return skipped("fill") ? 0 : fill(renderer, rect);
}

extern "C" int SDL_RenderDrawRect(SDL_Renderer* renderer, const SDL_Rect* rect)
{
    static const auto outline = real<int (*)(SDL_Renderer*, const SDL_Rect*)>("SDL_RenderDrawRect");
    return skipped("outline") ? 0 : outline(renderer, rect);
}

extern "C" int SDL_RenderDrawLine(SDL_Renderer* renderer, int x1, int y1, int x2, int y2)
{
    static const auto line = real<int (*)(SDL_Renderer*, int, int, int, int)>("SDL_RenderDrawLine");
    return skipped("line") ? 0 : line(renderer, x1, y1, x2, y2);
}

extern "C" void SDL_RenderPresent(SDL_Renderer* renderer)
{
    static const auto present = real<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
    static bool first = true;
    if (skipped("present")) {
        SDL_SetError("Could not set videomode on CRTC.");
    } else {
        present(renderer);
        if (first && skipped("first-present")) {
            SDL_SetError("no crtc property: active");
        }
    }
    first = false;
}
