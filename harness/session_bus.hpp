#pragma once

#include "child_process.hpp"

#include <memory>
#include <string>

// A private D-Bus session bus, as a desktop session gives its programs, with
// its socket in a folder of the caller's. It starts no services. Without any
// bus, libdbus in SDL would autolaunch one through dbus-launch, which either
// fails (and leaks its buffer) or leaves a daemon running after the test,
// depending on what the machine has installed. Stopped on destruction.
class SessionBus {
public:
    explicit SessionBus(const std::string& folder);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // DBUS_SESSION_BUS_ADDRESS=..., for a client's environment.
    std::string environmentEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};
