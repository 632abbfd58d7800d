#pragma once

#include <SDL.h>

#include <string>

// Why the window's display connection failed, as its error text ("Broken
// pipe"), or an empty string while it works. Asked once, after the run loop:
// SDL reports a Wayland compositor that went away as an ordinary quit
// request, the same as a close. An X client needs no such check: Xlib ends
// the process itself, with status 1, when its server goes away.
std::string lostDisplayConnection(SDL_Window* window);
