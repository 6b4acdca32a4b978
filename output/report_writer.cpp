// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// The report waits here until the run hands it on: at flushReport, or when
// a write needs the room. No other code writes to standard output, so the
// run sees every write of the report, and how each one ended.
char buffer[16384];
std::size_t pending = 0;

// The errno of the first write that failed. From then on nothing more is
// written: a later write that succeeded would hand the reader a report with
// a hole in it.
int failure = 0;

// Writes all of `count` bytes, as git's write_in_full does: a short write
// goes on where it stopped, an interrupted one again, and a descriptor set
// non-blocking (a terminal that a crashed program left so, a pipe shared
// with a parent that wanted it so) is waited on until it has room, as a
// blocking one would be: a reader who reads gets the whole report.
bool writeAll(const char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{STDOUT_FILENO, POLLOUT, 0};
            while (poll(&room, 1, -1) < 0 && errno == EINTR) {
            }
            continue;
        }
        // A write that took nothing and said no reason is a full device.
        failure = written < 0 ? errno : ENOSPC;
        return false;
    }
    return true;
}

} // namespace

bool flushReport()
{
    if (failure != 0)
        return false;
    const std::size_t count = pending;
    pending = 0;
    return writeAll(buffer, count);
}

std::size_t putBytes(const char *bytes, std::size_t count)
{
    if (failure != 0)
        return 0;
    if (count > sizeof buffer - pending) {
        if (!flushReport())
            return 0;
        // Text longer than the buffer goes out as it is, not in pieces.
        if (count >= sizeof buffer)
            return writeAll(bytes, count) ? count : 0;
    }
    std::memcpy(buffer + pending, bytes, count);
    pending += count;
    return count;
}

// The list printers' commas, spaces and newlines: a byte needs no copy.
void putChar(char ch)
{
    if (failure != 0 || (pending == sizeof buffer && !flushReport()))
        return;
    buffer[pending++] = ch;
}

void putString(const char *text)
{
    putBytes(text, std::strlen(text));
}

void putLine(const char *text)
{
    putString(text);
    putChar('\n');
}

// A C variadic function, as printf is, so that the compiler checks each
// call's arguments against its format.
void putFormat(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    if (failure != 0)
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // Straight into the buffer; only a line that does not fit in what is
    // left of it waits for a flush and is formatted again.
    int length = std::vsnprintf(buffer + pending, sizeof buffer - pending, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) >= sizeof buffer - pending && flushReport())
        length = std::vsnprintf(buffer, sizeof buffer, format, again);
    va_end(again);
    va_end(args);
    if (failure != 0)
        return;
    // alreport's own lines are far shorter than the buffer; one that is not
    // fails the report rather than reach the reader cut short.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer - pending) {
        failure = length < 0 ? errno : EOVERFLOW;
        return;
    }
    pending += static_cast<std::size_t>(length);
}

int finishReport()
{
    // Some file systems (NFS, a quota) say that a write was lost only when
    // the file is closed, as gnulib's close_stdout knows.
    if (flushReport() && close(STDOUT_FILENO) != 0 && errno != EINTR)
        failure = errno;
    return failure;
}
