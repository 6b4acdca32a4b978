// SPDX-License-Identifier: MIT
#include "output/writer.h"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Holds `fd` with the read end of a pipe that has no writer: every write to
// it fails with EBADF, as to a closed descriptor, and a read ends at once.
// `held` is such a read end already made, or -1.
bool holdWithReadEnd(int fd, int &held)
{
    if (held < 0) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        close(ends[1]);
        held = ends[0];
    }
    // dup2 gives the stream's number without close-on-exec; a read end that
    // took the number itself keeps the flag until it is cleared.
    if (held == fd)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(held, fd) == fd;
}

} // namespace

bool holdStandardStreams()
{
    // A standard stream that the run was started without gets a number of
    // its own now, before any socket or file can take it. Its lowest free
    // number is the first closed stream's, which the pipe's read end takes.
    int held = -1;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (dup2(fd, fd) < 0 && !holdWithReadEnd(fd, held))
            return false;
    }
    return true;
}

bool sigpipeEndsRun()
{
    struct sigaction action = {};
    sigset_t blocked;
    return sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL &&
           pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && sigismember(&blocked, SIGPIPE) == 0;
}

void endAsSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    std::signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}
