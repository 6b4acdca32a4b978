// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include "output/output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One message from the run to the watcher: the start of a wait, or its end
// (`what` null). The watcher is a copy of this process made before the
// first library call, so the pointers, to constant texts and to the
// command line, name the same bytes there.
struct WaitMessage {
    const char *what;
    const char *name;
};

pid_t watcher = -1;
int toWatcher = -1;

void writeNotice(const WaitMessage &wait)
{
    // A line no longer than the pipe's atomic write reaches a shared
    // terminal or log whole; a device name is cut to fit.
    char name[PIPE_BUF / 2];
    if (wait.name)
        visibleCopy(name, sizeof name, wait.name);
    char line[PIPE_BUF];
    const int length =
        std::snprintf(line, sizeof line,
                      "alreport: %s%s%s%s: no answer from the library for %d seconds; a sound server "
                      "may not be answering (still waiting)\n",
                      wait.what, wait.name ? " \"" : "", wait.name ? name : "", wait.name ? "\"" : "", noticeSeconds);
    if (length > 0) {
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, line, std::min(static_cast<std::size_t>(length), sizeof line - 1));
    }
}

long long nowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The watcher's whole life: it ends when the run closes its end of the
// socket, whichever way the run ended.
[[noreturn]] void watchWaits(int fromRun)
{
    // A notice to a reader that went away is dropped, quietly.
    std::signal(SIGPIPE, SIG_IGN);
    WaitMessage wait{};
    long long deadline = -1;
    for (;;) {
        pollfd run{fromRun, POLLIN, 0};
        const int timeout = deadline < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - nowMilliseconds()));
        const int ready = poll(&run, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            writeNotice(wait);
            deadline = -1;
            continue;
        }
        WaitMessage message{};
        const ssize_t got = recv(fromRun, &message, sizeof message, 0);
        if (got <= 0)
            _exit(0);
        if (got != sizeof message)
            continue;
        wait = message;
        deadline = wait.what ? nowMilliseconds() + noticeSeconds * 1000LL : -1;
    }
}

void tellWatcher(const char *what, const char *name)
{
    if (toWatcher < 0)
        return;
    const WaitMessage message{what, name};
    // A watcher that is gone changes nothing: no SIGPIPE, no retry.
    if (send(toWatcher, &message, sizeof message, MSG_NOSIGNAL) != sizeof message) {
        close(toWatcher);
        toWatcher = -1;
    }
}

} // namespace

void startWaitWatch()
{
    // A process of its own, not a thread: a second thread would put the C
    // library into its locking mode and make the library's own file reading
    // dearer than everything alreport does.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard error is the watcher's to write; the report's reader
        // must see the end of the report when the run ends.
        close(ends[0]);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        watchWaits(ends[1]);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return;
    }
    watcher = pid;
    toWatcher = ends[0];
}

void stopWaitWatch()
{
    if (toWatcher >= 0)
        close(toWatcher);
    toWatcher = -1;
    // The watcher has nothing left to say; a notice stuck on a standard
    // error that nobody reads must not hold the run's end.
    if (watcher > 0) {
        kill(watcher, SIGKILL);
        waitpid(watcher, nullptr, 0);
    }
    watcher = -1;
}

LibraryWait::LibraryWait(const char *what, const char *name)
{
    flushReport();
    tellWatcher(what, name);
}

LibraryWait::~LibraryWait()
{
    tellWatcher(nullptr, nullptr);
}
