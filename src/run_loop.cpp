#include "run_loop.hpp"

#include "log.hpp"
#include "picture_check.hpp"
#include "test_picture.hpp"

#include <string>

namespace {

void setDrawColor(SDL_Renderer* renderer, SDL_Color colour)
{
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
}

// The drop events that carry a text. Begin and complete carry none: SDL 2
// leaves their pointer null, and sdl2-compat leaves it unset, so freeing it
// there would crash.
bool carriesDropText(Uint32 type)
{
    return type == SDL_DROPFILE || type == SDL_DROPTEXT;
}

// Presents the frame and returns SDL's error text from it: SDL 2's present
// returns nothing, so a failed one is told only there.
std::string presentError(SDL_Renderer* renderer)
{
    SDL_ClearError();
    SDL_RenderPresent(renderer);
    return SDL_GetError();
}

} // namespace

bool isStopRequest(const SDL_Event& event)
{
    if (event.type == SDL_QUIT) {
        return true;
    }
    const bool isKeyEvent = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
    return isKeyEvent && event.key.keysym.sym == SDLK_ESCAPE && event.key.state == SDL_PRESSED;
}

void drainEvents(bool& running)
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (isStopRequest(event)) {
            running = false;
        } else if (carriesDropText(event.type)) {
            // The text is SDL's allocation, handed over to us with the event.
            SDL_free(event.drop.file);
        }
    }
}

void drawTestPicture(SDL_Renderer* renderer)
{
    setDrawColor(renderer, backgroundColour);
    SDL_RenderClear(renderer);

    setDrawColor(renderer, fillColour);
    SDL_RenderFillRect(renderer, &testRect);

    setDrawColor(renderer, outlineColour);
    SDL_RenderDrawRect(renderer, &testRect);

    setDrawColor(renderer, lineColour);
    SDL_RenderDrawLine(renderer, lineStart.x, lineStart.y, lineEnd.x, lineEnd.y);
}

void runLoop(SDL_Renderer* renderer)
{
    bool running = true;
    // The first two passes check what the later ones take on trust. The first
    // frame is read back before it is shown: a renderer that drops some or all
    // of the draws must not pass for a working one. And a display that refuses
    // the frames ends the run. The first present's error text alone does not:
    // SDL 3 on the console leaves one there from a mode set it recovers from,
    // and shows the frame. A failure counts when the second present repeats it.
    drainEvents(running);
    drawTestPicture(renderer);
    const std::string fault = testPictureFault(renderer);
    if (!fault.empty()) {
        fatal("RenderReadPixels: the first frame is not the test picture (" + fault + ")");
    }
    const std::string firstPresentError = presentError(renderer);
    if (running) {
        drainEvents(running);
        drawTestPicture(renderer);
        const std::string secondPresentError = presentError(renderer);
        if (!firstPresentError.empty() && !secondPresentError.empty()) {
            fatal("RenderPresent: " + secondPresentError);
        }
    }
    while (running) {
        drainEvents(running);
        drawTestPicture(renderer);
        SDL_RenderPresent(renderer);
    }
}
