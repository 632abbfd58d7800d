#pragma once

// The private servers of a session, as a desktop session gives its
// programs, started without Xlib: for the Xvfb and SessionBus of the tests
// and for headless-session alike.

#include "child_process.hpp"

#include <string>

// A private Xvfb of `width` x `height` at depth 24, without TCP, on a display
// number that it picks itself and announces (-displayfd): the announcement
// is that number. Its standard error goes where `error` says.
StartedServer startXvfb(int width, int height, Stream error = Stream::Null);

// A private dbus-daemon that starts no services, with its socket `bus` in
// `folder`: the announcement is its address.
StartedServer startSessionBus(const std::string& folder, Stream error = Stream::Null);
