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
    // The first pass reads its frame back before showing it, and checks that
    // showing it worked: a renderer that drops some or all of the draws, or a
    // display that refuses the frame, must not pass for a working one. The
    // later passes do only what every frame needs.
    drainEvents(running);
    drawTestPicture(renderer);
    const std::string fault = testPictureFault(renderer);
    if (!fault.empty()) {
        fatal("RenderReadPixels: the first frame is not the test picture (" + fault + ")");
    }
    // SDL 2's present returns nothing. A swap that the display refuses (a
    // mode set the kernel rejects) is heard of only in SDL's error text, and
    // the screen would keep showing whatever it showed before. Such a
    // display refuses every frame, and SDL says so after each present; but
    // SDL 3 on some displays also leaves text after the first present alone,
    // of a step it then did otherwise, with the picture on the screen. So
    // the second present's text decides.
    SDL_RenderPresent(renderer);
    drainEvents(running);
    drawTestPicture(renderer);
    SDL_ClearError();
    SDL_RenderPresent(renderer);
    const std::string presentError = SDL_GetError();
    if (!presentError.empty()) {
        fatal("RenderPresent: " + presentError);
    }
    while (running) {
        drainEvents(running);
        drawTestPicture(renderer);
        SDL_RenderPresent(renderer);
    }
}
