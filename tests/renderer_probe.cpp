// A preloaded library (LD_PRELOAD) that tells which render driver SDL gave the
// program: it wraps SDL_CreateRenderer and writes the created renderer's name
// to the file that SDLTEST_RENDERER_OUT names. SDL falls back to another
// driver when the one that SDL_RENDER_DRIVER names cannot be created, or is
// not built in: only the name shows which one drew.

#include <SDL.h>

#include <cstdlib>
#include <dlfcn.h>
#include <fstream>

extern "C" SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags)
{
    using Create = SDL_Renderer* (*)(SDL_Window*, int, Uint32);
    static const auto realCreate = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "SDL_CreateRenderer"));
    SDL_Renderer* renderer = realCreate(window, index, flags);
    SDL_RendererInfo info{};
    const char* path = std::getenv("SDLTEST_RENDERER_OUT");
    if (renderer != nullptr && path != nullptr && SDL_GetRendererInfo(renderer, &info) == 0) {
        std::ofstream(path) << info.name << '\n';
    }
    return renderer;
}
