/*
 * Runs a virtual X server as a child process, connects to it as an X client and reads window
 * pixels back over that connection. The constructor starts the server and opens the display under
 * the number it announced; a capture then searches the root window's children for a viewable one
 * with the right title and copies its image. X errors are ignored process-wide, so a request about
 * a vanished window shows up as a failed call. Captures need the open connection, so they must
 * come before kill().
 */
#include "xvfb.hpp"

#include "servers.hpp"

#include <X11/Xutil.h>

#include <csignal>
#include <stdexcept>

namespace {

// Test code must not die on X errors about windows that went away.
int ignoreXError(Display* /*display*/, XErrorEvent* /*error*/)
{
    return 0;
}

std::string windowName(Display* display, Window window)
{
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) {
        return {};
    }
    std::string result(name);
    XFree(name);
    return result;
}

// The viewable top-level window with the given title, or 0.
Window findViewableWindow(Display* display, const std::string& title)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes{};
        // A window can vanish after the tree was listed; this call then returns 0 and the search
        // moves on.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && windowName(display, children[i]) == title) {
            found = children[i];
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace

Xvfb::Xvfb()
{
    StartedServer server = startXvfb(screenWidth, screenHeight);
    server_ = std::move(server.process);
    displayName_ = ":" + server.announcement;

    XSetErrorHandler(ignoreXError);
    connection_ = XOpenDisplay(displayName_.c_str());
    if (connection_ == nullptr) {
        // The destructor does not run when the constructor throws, so the server is stopped here.
        kill(SIGTERM);
        throw std::runtime_error("cannot connect to " + displayName_);
    }
}

Xvfb::~Xvfb()
{
    kill(SIGTERM);
}

void Xvfb::kill(int signal)
{
    // The connection closes first because Xlib ends the process when it finds the server gone,
    // which ignoreXError does not prevent. The null pointer lets a later call, such as the
    // destructor's, skip the close.
    if (connection_ != nullptr) {
        XCloseDisplay(connection_);
        connection_ = nullptr;
    }
    if (server_) {
        server_->stop(signal);
    }
}

std::optional<ShownWindow> Xvfb::captureProgramWindow()
{
    const Window window = findViewableWindow(connection_, "SDL Test");
    if (window == 0) {
        return std::nullopt;
    }
    shownWindow_ = window;
    return ShownWindow{"x11", captureWindow(window)};
}

Image Xvfb::captureWindow(Window window) const
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection_, window, &attributes) == 0) {
        return {};
    }
    XImage* image =
        XGetImage(connection_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    Image captured{attributes.width, attributes.height, {}};
    captured.pixels.reserve(static_cast<std::size_t>(attributes.width) *
                            static_cast<std::size_t>(attributes.height));
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            // The shifts fit masks of ff0000, ff00 and ff: pixel c80000 gives 200, 0, 0.
            const unsigned long pixel = XGetPixel(image, x, y);
            captured.pixels.push_back({static_cast<std::uint8_t>((pixel & image->red_mask) >> 16),
                                       static_cast<std::uint8_t>((pixel & image->green_mask) >> 8),
                                       static_cast<std::uint8_t>(pixel & image->blue_mask)});
        }
    }
    XDestroyImage(image);
    return captured;
}
