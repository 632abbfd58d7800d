#pragma once

// The signals that tell a long-lived helper (headless-session,
// process-keeper) to stop, waited for with sigwaitinfo beside SIGCHLD.

#include <array>
#include <csignal>

inline constexpr std::array stopSignals{SIGTERM, SIGINT, SIGHUP};

// Blocks the stop signals and SIGCHLD, so that sigwaitinfo takes them, and
// returns that set.
inline sigset_t blockStopSignalsAndChildEnds()
{
    sigset_t waited;
    sigemptyset(&waited);
    for (const int signal : stopSignals) {
        sigaddset(&waited, signal);
    }
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, nullptr);
    return waited;
}
