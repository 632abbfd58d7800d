/*
 * Replaces Xlib's error handler, while a guard object lives, with one that logs a single line and
 * ends the process. The constructor looks up Xlib's functions in the copy already loaded and saves
 * the old handler; the destructor puts it back. Xlib passes a handler no user data, so the step
 * name reaches it through a file-level variable.
 */
#include "x_errors.hpp"

#include "log.hpp"

#include <X11/Xlib.h>

#include <array>
#include <dlfcn.h>
#include <string>

namespace {

using Handler = int (*)(Display*, XErrorEvent*);
using SetErrorHandler = Handler (*)(Handler);
using GetErrorText = int (*)(Display*, int, char*, int);

const char* currentStep = nullptr;
GetErrorText getErrorText = nullptr;
Handler previousHandler = nullptr;

int endWithLine(Display* display, XErrorEvent* error)
{
    std::array<char, 256> reason{};
    getErrorText(display, error->error_code, reason.data(), static_cast<int>(reason.size()));
    fatal(std::string(currentStep) + ": the X server refused request " + std::to_string(error->request_code) +
          "." + std::to_string(error->minor_code) + ": " + reason.data());
}

// SDL loads Xlib itself; use that copy rather than link one.
SetErrorHandler setErrorHandler()
{
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) {
        return nullptr;
    }
    const auto set = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler"));
    getErrorText = reinterpret_cast<GetErrorText>(dlsym(xlib, "XGetErrorText"));
    // Xlib stays loaded as long as SDL has it; this reference ends here.
    dlclose(xlib);
    // endWithLine calls getErrorText without a check, so no handler is installed when that lookup
    // fails.
    return getErrorText != nullptr ? set : nullptr;
}

} // namespace

XErrorsAreFatal::XErrorsAreFatal(const char* step)
{
    const SetErrorHandler set = setErrorHandler();
    if (set != nullptr) {
        // Set before the handler goes in, since endWithLine reads it.
        currentStep = step;
        previousHandler = set(endWithLine);
        set_ = true;
    }
}

XErrorsAreFatal::~XErrorsAreFatal()
{
    const SetErrorHandler set = setErrorHandler();
    if (set_ && set != nullptr) {
        set(previousHandler);
    }
}
