// sdl-displays: the displays that SDL finds on the video path that its
// environment picks, as the program would see them when it asks for a window
// centred on display 0. The desktop tests run it beside the program to tell
// which output SDL takes for display 0.
//
// Prints the video driver on the first line, then one display a line:
//   INDEX X Y W H NAME
// with SDL_GetDisplayBounds's rectangle. Exit status 1 if SDL cannot start.

#include <SDL.h>

#include <iostream>

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::cerr << "sdl-displays: " << SDL_GetError() << "\n";
        return 1;
    }
    std::cout << SDL_GetCurrentVideoDriver() << "\n";
    const int count = SDL_GetNumVideoDisplays();
    for (int index = 0; index < count; ++index) {
        SDL_Rect bounds{};
        if (SDL_GetDisplayBounds(index, &bounds) != 0) {
            std::cerr << "sdl-displays: display " << index << ": " << SDL_GetError() << "\n";
            SDL_Quit();
            return 1;
        }
        const char* name = SDL_GetDisplayName(index);
        std::cout << index << " " << bounds.x << " " << bounds.y << " " << bounds.w << " " << bounds.h << " "
                  << (name != nullptr ? name : "") << "\n";
    }
    SDL_Quit();
    return count > 0 ? 0 : 1;
}
