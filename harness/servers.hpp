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

// Removes the lock file and socket that a killed X server leaves behind for
// display `number`, unless a server listens on that number (every one also
// listens on the abstract socket of that name, which goes with it) or the
// pid in the lock still runs: a server that has just taken the number writes
// its lock before it listens.
void removeDisplayLeftovers(const std::string& number);
