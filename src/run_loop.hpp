#pragma once

#include <SDL.h>

// True for the events that end the run: a quit request, or Escape pressed
// (auto-repeat and modifiers included).
bool isStopRequest(const SDL_Event& event);

// Empties SDL's event queue, clearing `running` on a stop request and
// freeing the text that drop events carry.
void drainEvents(bool& running);

// Draws the test picture: light-grey background, red rectangle with a black
// outline, blue diagonal line.
void drawTestPicture(SDL_Renderer* renderer);

// Drains events and draws one frame per pass until a stop is requested.
// Presenting waits for the vertical refresh, which paces the loop.
void runLoop(SDL_Renderer* renderer);
