// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cerrno>
#include <cstdio>

namespace {

// The first failure is the one to tell: later ones are usually its echo.
int firstWriteError;

} // namespace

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
