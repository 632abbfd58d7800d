#include "standard_streams.hpp"

#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

void protectStandardStreams()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1) {
            // The lowest free descriptor is `fd` itself, since those below it
            // are open; it stays open for the life of the process.
            static_cast<void>(open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
        }
    }
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
}
