// SPDX-License-Identifier: MIT
// Preloaded into a run (LD_PRELOAD), makes standard output fail on demand,
// as a disk, a quota or a network file system may, where a test cannot make
// a real one fail at a chosen byte or at its close:
//   FAILING_WRITE=BYTES,ERRNO  standard output takes BYTES bytes, the write
//                              that reaches them cut short there; the next
//                              write fails with ERRNO, once (with 0, takes
//                              nothing and returns 0, as a device that has
//                              no room may), and later ones go through again
//   FAILING_CLOSE=ERRNO        closing standard output closes it, and fails
//                              with ERRNO
// The run's calls reach these before the C library's; other descriptors
// are left alone.

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#define PRELOADED extern "C" __attribute__((visibility("default")))

namespace {

bool settingsRead = false;
long writeLimit = -1; // -1: writes are left alone
int writeError = 0;
int closeError = 0;
long written = 0;
bool writeFailed = false;

void readSettings()
{
    if (settingsRead)
        return;
    settingsRead = true;
    if (const char *failing = std::getenv("FAILING_WRITE")) {
        char *comma = nullptr;
        writeLimit = std::strtol(failing, &comma, 10);
        writeError = comma && *comma == ',' ? static_cast<int>(std::strtol(comma + 1, nullptr, 10)) : EIO;
    }
    if (const char *failing = std::getenv("FAILING_CLOSE"))
        closeError = static_cast<int>(std::strtol(failing, nullptr, 10));
}

} // namespace

PRELOADED ssize_t write(int fd, const void *bytes, std::size_t count)
{
    readSettings();
    if (fd != STDOUT_FILENO || writeLimit < 0 || writeFailed)
        return syscall(SYS_write, fd, bytes, count);
    if (written >= writeLimit) {
        writeFailed = true;
        if (writeError == 0)
            return 0;
        errno = writeError;
        return -1;
    }
    const auto room = static_cast<std::size_t>(writeLimit - written);
    const ssize_t done = syscall(SYS_write, fd, bytes, count < room ? count : room);
    if (done > 0)
        written += done;
    return done;
}

PRELOADED int close(int fd)
{
    readSettings();
    const long closed = syscall(SYS_close, fd);
    if (fd == STDOUT_FILENO && closeError != 0) {
        errno = closeError;
        return -1;
    }
    return static_cast<int>(closed);
}
