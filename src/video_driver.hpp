#pragma once

// True when SDL settled on a video driver that shows nothing ("offscreen" or
// "dummy") without being asked for it: SDL 2 falls back to one when no
// display is reachable. `requested` is SDL's own SDL_VIDEODRIVER setting, a
// comma-separated list of driver names or null; naming the driver there
// keeps it usable.
bool isUnrequestedHeadlessDriver(const char* current, const char* requested);
