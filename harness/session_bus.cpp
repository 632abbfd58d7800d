/*
 * Ties a private bus daemon to an object's lifetime, keeping its announced address for clients.
 */
#include "session_bus.hpp"

#include "servers.hpp"

#include <csignal>

SessionBus::SessionBus(const std::string& folder)
{
    StartedServer server = startSessionBus(folder);
    daemon_ = std::move(server.process);
    address_ = server.announcement;
}

SessionBus::~SessionBus()
{
    daemon_->stop(SIGTERM);
}
