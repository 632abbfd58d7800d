// sdl-test: opens one window with an accelerated, vertically synchronised
// renderer and draws a fixed test picture until the window is closed or
// Escape is pressed.

#include "display_connection.hpp"
#include "log.hpp"
#include "run_loop.hpp"
#include "standard_streams.hpp"
#include "video_driver.hpp"
#include "x_errors.hpp"

#include <SDL.h>
#include <string>
#include <unistd.h>

// SDL 2.0.22 named the hint; older SDL2 reads the same name from the environment.
#ifndef SDL_HINT_VIDEODRIVER
#define SDL_HINT_VIDEODRIVER "SDL_VIDEODRIVER"
#endif

namespace {

constexpr int targetWidth = 800;
constexpr int targetHeight = 600;

// SDL can fail without setting an error text; a failure must still say something.
std::string sdlError()
{
    const char* text = SDL_GetError();
    return (text == nullptr || *text == '\0') ? "unknown error" : text;
}

} // namespace

int main()
{
    protectStandardStreams();
    writeAll(STDOUT_FILENO, "starting up");

    // SDL's own SIGINT and SIGTERM handlers only queue a quit request, which
    // nobody reads while SDL waits on a display server that does not answer.
    // Left at their defaults, the signals end the program at once, in set-up
    // and in the run loop alike.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fatal("SDL init failed: " + sdlError());
    }
    // Without a display SDL 2 settles on a driver that draws into memory:
    // nothing would be shown and nobody could close the window.
    if (isUnrequestedHeadlessDriver(SDL_GetCurrentVideoDriver(), SDL_GetHint(SDL_HINT_VIDEODRIVER))) {
        fatal("SDL init failed: No available video device");
    }

    logLine("Creating window");
    SDL_Window* window = SDL_CreateWindow("SDL Test", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          targetWidth, targetHeight, SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        fatal("CreateWindow: " + sdlError());
    }

    logLine("Creating renderer");
    SDL_Renderer* renderer = nullptr;
    {
        // An X server that refuses the OpenGL context (indirect GLX, as over
        // ssh -X) answers with an error that Xlib would end the process for.
        const XErrorsAreFatal xErrors("CreateRenderer");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (renderer == nullptr) {
        fatal("CreateRenderer: " + sdlError());
    }
    // SDL may hand back a software renderer for an accelerated request.
    SDL_RendererInfo rendererInfo{};
    if (SDL_GetRendererInfo(renderer, &rendererInfo) != 0) {
        fatal("CreateRenderer: " + sdlError());
    }
    if ((rendererInfo.flags & SDL_RENDERER_ACCELERATED) == 0) {
        fatal("CreateRenderer: the \"" + std::string(rendererInfo.name) +
              "\" renderer is not hardware-accelerated");
    }

    logLine("Starting run loop");
    runLoop(renderer);
    const std::string lostConnection = lostDisplayConnection(window);
    if (!lostConnection.empty()) {
        fatal("Display connection lost: " + lostConnection);
    }

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
