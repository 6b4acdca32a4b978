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
    // Each open takes the lowest free number: while that is a standard
    // stream's, the stream was closed, and /dev/null read-only now holds
    // it, failing every write with EBADF as the closed descriptor did.
    for (;;) {
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held <= STDERR_FILENO)
            continue;
        if (held >= 0)
            close(held);
        return;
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
