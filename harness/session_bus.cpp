/*
 * Starts a dbus-daemon listening on a socket named bus in the caller's folder, keeps the address
 * it announces for clients' environments, and stops it with SIGTERM on destruction.
 */
#include "session_bus.hpp"

#include "spawn.hpp"

#include <csignal>

SessionBus::SessionBus(const std::string& folder)
{
    // dbus-daemon writes its address on descriptor 3 once it listens.
    const std::string config = std::string("--config-file=") + SESSION_BUS_CONFIG;
    StartedServer server = startServer({"dbus-daemon", config, "--address=unix:path=" + folder + "/bus",
                                        "--nofork", "--nopidfile", "--print-address=3"},
                                       loginEnvironment());
    daemon_ = std::move(server.process);
    address_ = server.announcement;
}

SessionBus::~SessionBus()
{
    daemon_->stop(SIGTERM);
}
