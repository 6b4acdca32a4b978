// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include "output/output.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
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
// debugger stopped is not waiting on the library. What it cannot see, it
// leaves out rather than count, so that the notice may come late, never
// early:
// - A stop of the run's whole process group (Ctrl-Z, kill -STOP -PGID)
//   stops the watcher too, which learns it for certain when it is
//   continued (SIGCONT), but not when the stop began: the lap in which it
//   was continued is left out whole, with up to a tick of the run's
//   running before the stop. Stops that come more often than a tick hold
//   the notice back while they last.
// - A stop of the run alone (kill -STOP, a debugger) it sees in the run's
//   state in /proc, at each tick: a lap at either end of which the run was
//   stopped is left out, and a stop that began and ended between two
//   looks is not seen. Without /proc it sees none.
// A lap with the run running at both ends counts whole, however long it
// was: a watcher woken late by a busy machine has still seen the run wait.
// The machine asleep is no lap at all: the monotonic clock stands still.
constexpr long tickMilliseconds = 100;

int toWatcher = -1;
pid_t watcher = -1;
// What SIGCHLD did before the watch began, given back when it ends.
struct sigaction childAction = {};

// Set by SIGCONT, which reaches the watcher only inside its wait for the
// next tick or message: a continue in between waits for that.
volatile sig_atomic_t continued = 0;
void noteContinued(int)
{
    continued = 1;
}

// The milliseconds since `lapStart`, which then starts the next lap.
long endLap(timespec &lapStart)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed = (now.tv_sec - lapStart.tv_sec) * 1000 + (now.tv_nsec - lapStart.tv_nsec) / 1000000;
    lapStart = now;
    return elapsed;
}

// The fields of a /proc/PID/stat opened as `stat`, after "PID (NAME) ",
// read into `text`; null where it cannot be read. The name may hold
// anything, a ')' too, so it ends at the last one.
const char *statFields(int stat, char (&text)[512])
{
    const ssize_t got = pread(stat, text, sizeof text - 1, 0);
    if (got <= 0)
        return nullptr;
    text[got] = '\0';
    const char *nameEnd = std::strrchr(text, ')');
    return nameEnd && nameEnd[1] == ' ' ? nameEnd + 2 : nullptr;
}

// The run's /proc/PID/stat, opened by the watcher once it has closed what
// it does not need, so that a run left few descriptors by its parent still
// has its state looked at; -1 where there is none to open. The run is the
// watcher's parent as the mounted /proc numbers it, which its own stat
// there says: getpid() numbers the run in its own PID namespace, and a
// /proc mounted for another one names another process by that number.
int openRunState()
{
    const int self = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return -1;
    char text[512];
    const char *fields = statFields(self, text);
    close(self);
    // "STATE PPID ..."
    char *end = nullptr;
    const long parent = fields ? std::strtol(fields + 1, &end, 10) : 0;
    if (parent <= 0 || end == fields + 1)
        return -1;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", parent);
    return open(path, O_RDONLY | O_CLOEXEC);
}

// Whether the run is stopped now, by its stat opened as `runStat`: by a
// signal (T) or by a debugger (t). A run whose state cannot be read counts
// as running.
bool runIsStopped(int runStat)
{
    char text[512];
    const char *fields = statFields(runStat, text);
    return fields && (fields[0] == 'T' || fields[0] == 't');
}

// The watcher's whole life: it ends when the run closes its end of the
// socket, or when the run itself ends, whichever way. A reader of standard
// error that went away ends it too (SIGPIPE): nobody is left to tell.
[[noreturn]] void watchWaits(int fromRun)
{
    // A watcher stuck on a full standard error must not outlive a run that
    // was killed. A run that was gone before this took hold has closed its
    // end of the socket, which ends the watcher before it writes anything.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Its ticks on time, whatever timer slack the run was given to save
    // power: a tick a second late is a second of the run's state unseen.
    prctl(PR_SET_TIMERSLACK, 1UL);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCONT);
    sigset_t whileWaiting;
    sigprocmask(SIG_BLOCK, &blocked, &whileWaiting);
    sigdelset(&whileWaiting, SIGCONT);
    struct sigaction onContinue = {};
    onContinue.sa_handler = noteContinued;
    sigemptyset(&onContinue.sa_mask);
    sigaction(SIGCONT, &onContinue, nullptr);
    const int runStat = openRunState();
    char notice[noticeSize];
    std::size_t noticeLength = 0;
    // Every message starts a wait or ends one, so a wait's time counts from
    // the message that started it, when the run was running.
    bool waiting = false;
    long counted = 0;
    bool ranAtLapStart = true;
    timespec lapStart{};
    const timespec tick{0, tickMilliseconds * 1000000};
    for (;;) {
        pollfd ready{fromRun, POLLIN, 0};
        const int polled = ppoll(&ready, 1, waiting ? &tick : nullptr, &whileWaiting);
        if (polled < 0 && errno != EINTR)
            _exit(0);
        if (continued) {
            continued = 0;
            endLap(lapStart);
            ranAtLapStart = !runIsStopped(runStat);
        } else if (polled == 0) {
            const long elapsed = endLap(lapStart);
            const bool running = !runIsStopped(runStat);
            if (running && ranAtLapStart)
                counted += elapsed;
            ranAtLapStart = running;
            if (counted >= noticeSeconds * 1000L) {
                writeAll(STDERR_FILENO, notice, noticeLength);
                waiting = false;
            }
        }
        if (polled <= 0)
            continue;
        const ssize_t got = recv(fromRun, notice, sizeof notice, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            _exit(0);
        noticeLength = static_cast<std::size_t>(got);
        waiting = noticeLength > sizeof waitEnded;
        counted = 0;
        ranAtLapStart = true;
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
        watchWaits(ends[1]);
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
