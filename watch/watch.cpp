// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include "output/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The run sends the watcher whole notices, one message each, ready to write;
// a message of one byte says that the wait has ended. The watcher holds no
// pointer into the run and formats nothing: it only times and writes.
constexpr char waitEnded[1] = {'\0'};
// A line no longer than the pipe's atomic write reaches a shared terminal
// or log whole.
constexpr std::size_t noticeSize = PIPE_BUF;

// While a wait is under way the watcher looks at the run this often, and
// counts the time only while the run is running: a run that a user or a
// debugger stopped is not waiting on the library. A tick counts at most its
// own length: one that comes late found the watcher itself stopped (with the
// run's whole process group, by Ctrl-Z) or the machine asleep, and how much
// of that time the run ran is not known. So a stop of any length adds at
// most one tick to the count, and a machine too busy to wake the watcher on
// time makes the notice late, never early.
constexpr long tickMilliseconds = 100;

int toWatcher = -1;
pid_t watcher = -1;
// What SIGCHLD did before the watch began, given back when it ends.
struct sigaction childAction = {};

// The milliseconds since `lapStart`, which then starts the next lap.
long endLap(timespec &lapStart)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - lapStart.tv_sec) * 1000 + (now.tv_nsec - lapStart.tv_nsec) / 1000000;
    lapStart = now;
    return elapsed;
}

// The run's /proc/PID/stat, opened by the watcher once it has closed what
// it does not need: a run left few descriptors by its parent still has its
// state looked at. Where it cannot be opened (no /proc), every moment of a
// wait counts but those the watcher itself spent stopped.
int openRunState(pid_t run)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(run));
    return open(path, O_RDONLY | O_CLOEXEC);
}

// Whether the run is stopped now, by its stat opened as `runStat`: "PID
// (NAME) STATE ...", where the name may hold anything, a ')' too, so it
// ends at the last one. A stop by a signal is T, by a debugger t. A run
// whose state cannot be read counts as running.
bool runIsStopped(int runStat)
{
    char stat[512];
    const ssize_t got = pread(runStat, stat, sizeof stat - 1, 0);
    if (got <= 0)
        return false;
    stat[got] = '\0';
    const char *nameEnd = std::strrchr(stat, ')');
    return nameEnd && nameEnd[1] == ' ' && (nameEnd[2] == 'T' || nameEnd[2] == 't');
}

// The watcher's whole life: it ends when the run closes its end of the
// socket, or when the run itself ends, whichever way. A reader of standard
// error that went away ends it too (SIGPIPE): nobody is left to tell.
[[noreturn]] void watchWaits(int fromRun, pid_t run)
{
    // A watcher stuck on a full standard error must not outlive a run that
    // was killed. A run that was gone before this took hold has closed its
    // end of the socket, which ends the watcher before it writes anything.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int runStat = openRunState(run);
    char notice[noticeSize];
    std::size_t noticeLength = 0;
    // Every message starts a wait or ends one, so a wait's time counts from
    // the message that started it.
    bool waiting = false;
    long counted = 0;
    timespec lapStart{};
    for (;;) {
        pollfd ready{fromRun, POLLIN, 0};
        const int polled = poll(&ready, 1, waiting ? static_cast<int>(tickMilliseconds) : -1);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled < 0)
            _exit(0);
        if (polled == 0) {
            const long elapsed = endLap(lapStart);
            if (!runIsStopped(runStat))
                counted += elapsed < tickMilliseconds ? elapsed : tickMilliseconds;
            if (counted >= noticeSeconds * 1000L) {
                writeAll(STDERR_FILENO, notice, noticeLength);
                waiting = false;
            }
            continue;
        }
        const ssize_t got = recv(fromRun, notice, sizeof notice, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            _exit(0);
        noticeLength = static_cast<std::size_t>(got);
        waiting = noticeLength > sizeof waitEnded;
        counted = 0;
        endLap(lapStart);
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

} // namespace

void startWaitWatch()
{
    // A process of its own, not a thread: a second thread would put the C
    // library into its locking mode and make the library's own file reading
    // dearer than everything alreport does.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    // A socket in a standard stream's place would take what is written
    // there: without a held stream there is no watch.
    if (ends[0] <= STDERR_FILENO) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    const pid_t run = getpid();
    // While the watch runs, an ended watcher stays the run's until it is
    // reaped: a parent may have left SIGCHLD ignored across exec, and then
    // the kernel would reap it at once, and its number could go to another
    // process before the run signals it.
    struct sigaction keepChildren = {};
    keepChildren.sa_handler = SIG_DFL;
    sigemptyset(&keepChildren.sa_mask);
    sigaction(SIGCHLD, &keepChildren, &childAction);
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
        sigaction(SIGCHLD, &childAction, nullptr);
        return;
    }
    toWatcher = ends[0];
    watcher = pid;
}

void stopWaitWatch()
{
    // Ended by its number, not left to see the end of the socket: a watcher
    // that is stopped, or stuck on a standard error that nobody reads, would
    // outlive the run and hold the report's pipe, and SIGKILL ends it in
    // either state, so the reap waits on nothing. Until that reap its number
    // is the run's, even once it has ended.
    if (watcher > 0) {
        kill(watcher, SIGKILL);
        while (waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGCHLD, &childAction, nullptr);
    }
    watcher = -1;
    if (toWatcher >= 0)
        close(toWatcher);
    toWatcher = -1;
}

LibraryWait::LibraryWait(const WaitNotice &notice, const char *name)
{
    flushReport();
    if (toWatcher < 0)
        return;
    if (!name) {
        tellWatcher(notice.text, notice.length);
        return;
    }
    // Half the line at most for the name, cut after a whole character, so
    // the rest of the notice always fits.
    char line[noticeSize];
    std::size_t at = notice.whatEnd;
    std::memcpy(line, notice.text, at);
    line[at++] = ' ';
    line[at++] = '"';
    at += visibleCopy(line + at, noticeSize / 2, name, screenForm(STDERR_FILENO));
    line[at++] = '"';
    const std::size_t rest = notice.length - notice.whatEnd;
    static_assert(sizeof notice.text + 3 + noticeSize / 2 <= noticeSize);
    std::memcpy(line + at, notice.text + notice.whatEnd, rest);
    tellWatcher(line, at + rest);
}

LibraryWait::~LibraryWait()
{
    tellWatcher(waitEnded, sizeof waitEnded);
}
