// sdl-displays: the displays that SDL finds on the video path that its
// environment picks, as the program would see them when it asks for a window
// centred on display 0. The desktop tests run it beside the program to tell
// which output SDL takes for display 0.
//
// Prints the video driver on the first line, then one display a line:
//   INDEX X Y W H NAME
// with SDL_GetDisplayBounds's rectangle. Exit status 1 if SDL cannot start.

#include <SDL.h>

#include <cstdio>

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "sdl-displays: %s\n", SDL_GetError());
        return 1;
    }
    std::printf("%s\n", SDL_GetCurrentVideoDriver());
    const int count = SDL_GetNumVideoDisplays();
    for (int index = 0; index < count; ++index) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(index, &bounds) != 0) {
            std::fprintf(stderr, "sdl-displays: display %d: %s\n", index, SDL_GetError());
            SDL_Quit();
            return 1;
        }
        const char* name = SDL_GetDisplayName(index);
        std::printf("%d %d %d %d %d %s\n", index, bounds.x, bounds.y, bounds.w, bounds.h,
                    name != nullptr ? name : "");
    }
    SDL_Quit();
    return count > 0 ? 0 : 1;
}
