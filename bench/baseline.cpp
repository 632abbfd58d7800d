// The floor for sdl-test: the same SDL calls and the same frame, and nothing
// else (no banner, no log, no error text).

#include <SDL.h>

// Opens a window and redraws one fixed picture until a quit event or Escape, then releases
// renderer, window and SDL in reverse order of creation; a failed set-up step returns 1.
int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("SDL Test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800,
                                          600, SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        return 1;
    }
    SDL_Renderer* renderer =
        SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer == nullptr) {
        return 1;
    }

    const SDL_Rect rect{100, 100, 200, 150};
    bool running = true;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT ||
                (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
                // The loop condition is tested only after the frame below, so one more frame is
                // presented: a quit pushed during present 40 still lets present 41 happen.
                running = false;
            }
        }
        SDL_SetRenderDrawColor(renderer, 240, 240, 240, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 200, 0, 0, 255);
        SDL_RenderFillRect(renderer, &rect);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderDrawRect(renderer, &rect);
        SDL_SetRenderDrawColor(renderer, 0, 0, 200, 255);
        // Drawn last because it crosses the rectangle, entering its top edge near x = 120; an
        // earlier line would be painted over by the fill.
        SDL_RenderDrawLine(renderer, 50, 50, 400, 300);
        SDL_RenderPresent(renderer);
    }

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
