// SPDX-License-Identifier: MIT
#include "output/writer.h"

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// The report waits here until the run hands it on: at flushReport, or when
// a write needs the room. No other code writes to standard output, so the
// run sees every write of the report, and how each one ended.
char buffer[16384];
std::size_t pending = 0;

// Once the report is lost, nothing more is written: a later write that
// succeeded would hand the reader a report with a hole in it.
bool reportLost = false;
ReportLostAction lostAction = nullptr;

constexpr char writeFailed[] = "write error on standard output";

void loseReport(const char *what, int error)
{
    if (reportLost)
        return;
    reportLost = true;
    pending = 0;
    if (lostAction)
        lostAction(what, error);
}

bool writeReport(const char *bytes, std::size_t count)
{
    if (const int error = writeAll(STDOUT_FILENO, bytes, count)) {
        loseReport(writeFailed, error);
        return false;
    }
    return true;
}

} // namespace

void whenReportLost(ReportLostAction action)
{
    lostAction = action;
}

bool flushReport()
{
    if (reportLost)
        return false;
    const std::size_t count = pending;
    pending = 0;
    return writeReport(buffer, count);
}

void putBytes(const char *bytes, std::size_t count)
{
    if (reportLost)
        return;
    if (count > sizeof buffer - pending) {
        if (!flushReport())
            return;
        // Text longer than the buffer goes out as it is, not in pieces.
        if (count >= sizeof buffer) {
            writeReport(bytes, count);
            return;
        }
    }
    std::memcpy(buffer + pending, bytes, count);
    pending += count;
}

// The list printers' commas, spaces and newlines: a byte needs no copy.
void putChar(char ch)
{
    if (reportLost || (pending == sizeof buffer && !flushReport()))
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
    if (reportLost)
        return;
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    // Straight into the buffer; only a line that does not fit in what is
    // left of it (with the NUL that vsnprintf ends it with) waits for a
    // flush and is formatted again.
    int length = std::vsnprintf(buffer + pending, sizeof buffer - pending, format, args);
    if (length >= 0 && static_cast<std::size_t>(length) >= sizeof buffer - pending && flushReport())
        length = std::vsnprintf(buffer, sizeof buffer, format, again);
    va_end(again);
    va_end(args);
    if (reportLost)
        return;
    // alreport's own lines are far shorter than the buffer; one that is not
    // ends the report rather than reach the reader cut short.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer - pending) {
        loseReport("cannot format a line of the report", length < 0 ? errno : EOVERFLOW);
        return;
    }
    pending += static_cast<std::size_t>(length);
}

void finishReport()
{
    // Some file systems (NFS, a quota) say that a write was lost only when
    // the file is closed, as gnulib's close_stdout knows. A close that is
    // interrupted has closed the descriptor all the same, and what it would
    // have said is not known.
    if (flushReport() && close(STDOUT_FILENO) != 0 && errno != EINTR)
        loseReport(writeFailed, errno);
}
