// SPDX-License-Identifier: MIT
// The one write loop of every stream alreport writes: the report, its own
// messages on standard error, and the watch's notice.
#include "output/writer.h"

#include <cerrno>
#include <cstddef>
#include <poll.h>
#include <unistd.h>

namespace {

// A descriptor set non-blocking has no room for now: wait until it has.
// A descriptor that the wait finds broken or gone is left to the next
// write, which says how. A wait that fails for any other reason (a limit
// on open files lowered under the run fails poll itself) is the write's
// failure: taken for room, it would spin for ever.
int waitForRoom(int fd)
{
    pollfd room{fd, POLLOUT, 0};
    while (poll(&room, 1, -1) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

int writeAll(int fd, const char *bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (const int error = waitForRoom(fd))
                return error;
            continue;
        }
        // A write that took nothing and said no reason is a full device.
        return written < 0 ? errno : ENOSPC;
    }
    return 0;
}
