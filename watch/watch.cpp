// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include "output/output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The run sends the watcher whole notices, one message each, ready to write;
// a message of one byte says that the wait has ended. The watcher holds no
// pointer into the run and formats nothing: it only times and writes.
constexpr char waitEnded[1] = {'\0'};
// A line no longer than the pipe's atomic write reaches a shared terminal
// or log whole.
constexpr std::size_t noticeSize = PIPE_BUF;

// What follows the wait in every notice, with noticeSeconds written out.
struct NoticeEnd {
    char text[96] = {};
};
constexpr NoticeEnd makeNoticeEnd()
{
    constexpr char before[] = ": no answer from the library for ";
    constexpr char after[] = " seconds; a sound server may not be answering (still waiting)";
    NoticeEnd end;
    std::size_t at = 0;
    for (const char ch : before)
        if (ch)
            end.text[at++] = ch;
    char digits[12] = {};
    std::size_t count = 0;
    for (int left = noticeSeconds; left > 0 || count == 0; left /= 10)
        digits[count++] = static_cast<char>('0' + left % 10);
    while (count > 0)
        end.text[at++] = digits[--count];
    for (const char ch : after)
        if (ch)
            end.text[at++] = ch;
    return end;
}
constexpr NoticeEnd noticeEnd = makeNoticeEnd();

int toWatcher = -1;

long long nowMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The watcher's whole life: it ends when the run closes its end of the
// socket, or when the run itself ends, whichever way.
[[noreturn]] void watchWaits(int fromRun, pid_t run)
{
    // A watcher stuck on a full standard error must not outlive a run that
    // was killed; the run may already have gone before this took hold.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != run)
        _exit(0);
    // A notice to a reader that went away is dropped, quietly.
    std::signal(SIGPIPE, SIG_IGN);
    char notice[noticeSize];
    std::size_t noticeLength = 0;
    long long deadline = -1;
    for (;;) {
        pollfd ready{fromRun, POLLIN, 0};
        const int timeout = deadline < 0 ? -1 : static_cast<int>(std::max(0LL, deadline - nowMilliseconds()));
        const int polled = poll(&ready, 1, timeout);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0) {
            while (write(STDERR_FILENO, notice, noticeLength) < 0 && errno == EINTR) {
            }
            deadline = -1;
            continue;
        }
        const ssize_t got = recv(fromRun, notice, sizeof notice, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            _exit(0);
        noticeLength = static_cast<std::size_t>(got);
        deadline = noticeLength > sizeof waitEnded ? nowMilliseconds() + noticeSeconds * 1000LL : -1;
    }
}

// The run never waits on the watch: a message that does not fit in the
// socket now is dropped, and a watcher that is gone changes nothing.
void tellWatcher(const char *message, std::size_t length)
{
    if (toWatcher < 0)
        return;
    ssize_t sent = 0;
    do
        sent = send(toWatcher, message, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        close(toWatcher);
        toWatcher = -1;
    }
}

// Appends `text` to the notice at `at`, as far as it fits.
std::size_t append(char *notice, std::size_t at, const char *text)
{
    const std::size_t length = std::min(std::strlen(text), noticeSize - 1 - at);
    std::copy_n(text, length, notice + at);
    return at + length;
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
    const pid_t run = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only standard error is the watcher's to write; the report's reader
        // must see the end of the report when the run ends.
        close(ends[0]);
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        watchWaits(ends[1], run);
    }
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return;
    }
    toWatcher = ends[0];
}

void stopWaitWatch()
{
    // The watcher ends when it reads the end of the socket, or with the run
    // if a notice stuck on a standard error that nobody reads holds it: the
    // run's end is never held by it.
    if (toWatcher >= 0)
        close(toWatcher);
    toWatcher = -1;
}

LibraryWait::LibraryWait(const char *what, const char *name)
{
    flushReport();
    if (toWatcher < 0)
        return;
    char notice[noticeSize];
    std::size_t length = append(notice, 0, "alreport: ");
    length = append(notice, length, what);
    if (name) {
        // Half the line at most, cut after a whole character, so the rest
        // of the notice always fits.
        char shown[noticeSize / 2];
        visibleCopy(shown, sizeof shown, name, screenForm(STDERR_FILENO));
        length = append(notice, length, " \"");
        length = append(notice, length, shown);
        length = append(notice, length, "\"");
    }
    length = append(notice, length, noticeEnd.text);
    notice[length++] = '\n';
    tellWatcher(notice, length);
}

LibraryWait::~LibraryWait()
{
    tellWatcher(waitEnded, sizeof waitEnded);
}
