#include "servers.hpp"

#include "spawn.hpp"

StartedServer startXvfb(int width, int height, Stream error)
{
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server writes its display number on descriptor 3 once it listens.
    return startServer({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                       currentEnvironment(), error);
}

StartedServer startSessionBus(const std::string& folder, Stream error)
{
    // dbus-daemon writes its address on descriptor 3 once it listens.
    const std::string config = std::string("--config-file=") + SESSION_BUS_CONFIG;
    return startServer({"dbus-daemon", config, "--address=unix:path=" + folder + "/bus", "--nofork",
                        "--nopidfile", "--print-address=3"},
                       loginEnvironment(), error);
}
