/*
 * Asks SDL which window system serves the window and, on Wayland alone, turns the error number
 * that libwayland-client holds into text.
 */
#include "display_connection.hpp"

#include <SDL_syswm.h>

#include <cstring>
#include <dlfcn.h>

std::string lostDisplayConnection(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
        return {};
    }
    // SDL loads libwayland-client itself; ask that copy rather than link one.
    void* wayland = dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (wayland == nullptr) {
        return {};
    }
    using GetError = int (*)(wl_display*);
    const auto getError = reinterpret_cast<GetError>(dlsym(wayland, "wl_display_get_error"));
    const int error = getError != nullptr ? getError(info.info.wl.display) : 0;
    // RTLD_NOLOAD loads nothing but still takes a reference; this gives it back and leaves SDL's
    // own in place.
    dlclose(wayland);
    return error != 0 ? std::strerror(error) : std::string();
}
