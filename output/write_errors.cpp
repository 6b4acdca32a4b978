// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// The report's bytes wait here until the run writes them out, at
// flushReport or when writeReport needs the room: the C library never
// writes on its own, so every write of the report is one whose failure the
// run sees at once. alreport's own lines between two calls of writeReport
// are far shorter than ownLinesRoom, which writeReport always leaves free.
char reportBuffer[16384];
constexpr std::size_t ownLinesRoom = 1024;

// What waits in the buffer. glibc's stream is a public structure, read here
// in place of __fpending, whose lookup alone would cost a run more than
// all of its calls.
std::size_t pendingBytes()
{
#ifdef __GLIBC__
    return static_cast<std::size_t>(stdout->_IO_write_ptr - stdout->_IO_write_base);
#else
    return __fpending(stdout);
#endif
}

// The first failure is the one to tell: later ones are usually its echo.
int firstWriteError;

// Holds `fd` with the read end of a pipe that has no writer: every write to
// it fails with EBADF, as to a closed descriptor, and a read ends at once.
// `held` is such a read end already made, or -1.
bool holdWithReadEnd(int fd, int &held)
{
    if (held < 0) {
        int ends[2];
        if (pipe(ends) != 0)
            return false;
        close(ends[1]);
        held = ends[0];
    }
    return held == fd || dup2(held, fd) == fd;
}

// A failed write ends the report: the C library drops what it could not
// write, so a later write that succeeded would hand the reader a report
// with a hole in it. From here on every write to standard output fails.
void loseReport(int error)
{
    if (firstWriteError == 0)
        firstWriteError = error != 0 ? error : -1;
    int held = -1;
    if (holdWithReadEnd(STDOUT_FILENO, held) && held != STDOUT_FILENO)
        close(held);
}

} // namespace

bool startReport()
{
    // A standard stream that the run was started without gets a number of
    // its own now, before any socket or file can take it. Its lowest free
    // number is the first closed stream's, which the pipe's read end takes.
    int held = -1;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (dup2(fd, fd) < 0 && !holdWithReadEnd(fd, held))
            return false;
    }
    std::setvbuf(stdout, reportBuffer, _IOFBF, sizeof reportBuffer);
    return true;
}

bool flushReport()
{
    if (firstWriteError != 0)
        return false;
    errno = 0;
    if (std::fflush(stdout) != 0) {
        loseReport(errno);
        return false;
    }
    return true;
}

std::size_t writeReport(const char *bytes, std::size_t count)
{
    if (firstWriteError != 0)
        return 0;
    if (pendingBytes() + count + ownLinesRoom > sizeof reportBuffer && !flushReport())
        return 0;
    const std::size_t written = std::fwrite(bytes, 1, count, stdout);
    if (written != count)
        loseReport(errno);
    else if (count + ownLinesRoom > sizeof reportBuffer)
        flushReport(); // a text longer than the buffer leaves it no room
    return written;
}

int finishReport()
{
    // Some file systems (NFS, a quota) say that a write was lost only when
    // the file is closed.
    if (flushReport() && close(STDOUT_FILENO) != 0)
        firstWriteError = errno;
    return firstWriteError;
}
