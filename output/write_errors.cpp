// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The first failure is the one to tell: later ones are usually its echo.
int firstWriteError;

} // namespace

void holdStandardStreams()
{
    // Opened for the other direction, /dev/null fails every write (and
    // read) with EBADF, as the closed descriptor did.
    constexpr int otherWay[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = open("/dev/null", otherWay[fd]);
        if (held != fd && held >= 0)
            close(held);
    }
}

void flushReport()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && firstWriteError == 0)
        firstWriteError = errno != 0 ? errno : -1;
}

int finishReport()
{
    flushReport();
    if (firstWriteError == 0 && std::ferror(stdout))
        firstWriteError = -1;
    return firstWriteError;
}
