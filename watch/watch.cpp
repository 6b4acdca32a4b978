// SPDX-License-Identifier: MIT
#include "watch/watch.h"

#include "output/output.h"

#include <algorithm>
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

// While a wait is under way the watcher looks at the run this often. A lap,
// from one look to the next, counts when the run was running at both ends
// (neither stopped nor frozen: a run that a user, a debugger or a freezer
// holds is not waiting on the library), and it counts only the time in
// which the watcher itself could have run: the tick it slept, and its own
// time on a processor or waiting for one, however long a busy machine kept
// it waiting. Time in which the watcher was stopped, frozen or held by a
// tracer is neither, so it does not count, wherever in the lap it fell: so a
// stop or a freeze of the run's whole process group or cgroup, which holds
// the watcher too, is left out, with no signal to wait for. (A sleep cut
// short by a stop or a freeze goes on afterwards for what was left of it.)
// Where the kernel keeps no record of the watcher's own time, a lap counts a
// tick at most, and a busy machine makes the notice late.
//
// A stop of the run alone (kill -STOP, a debugger) the watcher sees in the
// run's state in /proc, and a freeze of the run alone in its cgroup's record
// of being frozen, at each look; a stop or a freeze that begins and ends
// between two looks it does not see. Without /proc it sees neither, and
// without the cgroup file system mounted no freeze of the run alone.
//
// The machine asleep is no lap at all: the monotonic clock stands still.
constexpr long long tickNanoseconds = 100'000'000;

int toWatcher = -1;
pid_t watcher = -1;
// What SIGCHLD did before the watch began, given back when it ends.
struct sigaction childAction = {};

// The clock, and the watcher's own time on a processor and waiting for one
// (-1 where the kernel keeps no such record), at one end of a lap.
struct LapEnd {
    long long clock;
    long long runnable;
};

// The decimal number at `text`, which is then past it; -1 where there is
// none. Read by hand, as the run imports no function for a number this wide
// that it does not need itself: every import costs each run a lookup.
long long readNumber(const char *&text)
{
    while (*text == ' ')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    long long value = 0;
    for (; *text >= '0' && *text <= '9' && value < LLONG_MAX / 10 - 9; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

// The watcher's /proc/self/schedstat: "ON-CPU WAITING SLICES", in
// nanoseconds. A kernel that keeps no record there shows zeros.
long long runnableNanoseconds(int schedstat)
{
    char text[96];
    const ssize_t got = schedstat < 0 ? -1 : pread(schedstat, text, sizeof text - 1, 0);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    const char *at = text;
    const long long onProcessor = readNumber(at);
    const long long waiting = readNumber(at);
    if (onProcessor <= 0 || waiting < 0)
        return -1;
    return onProcessor + waiting;
}

LapEnd markLap(int schedstat)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {now.tv_sec * 1'000'000'000LL + now.tv_nsec, runnableNanoseconds(schedstat)};
}

// The nanoseconds that the lap from `start` to `end` counts.
long long lapTime(const LapEnd &start, const LapEnd &end)
{
    long long couldRun = tickNanoseconds;
    if (start.runnable >= 0 && end.runnable >= start.runnable)
        couldRun += end.runnable - start.runnable;
    return std::min(end.clock - start.clock, couldRun);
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

// The lines of the file `path`, each handed to `take` without its newline;
// a line longer than the buffer is skipped. Each read starts where the last
// whole line ended.
template <typename Take>
void forEachLine(const char *path, Take take)
{
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    char buffer[4096];
    off_t at = 0;
    bool skipping = false;
    for (;;) {
        const ssize_t got = pread(file, buffer, sizeof buffer - 1, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        buffer[got] = '\0';
        char *line = buffer;
        for (char *newline; (newline = std::strchr(line, '\n'));) {
            *newline = '\0';
            if (!skipping)
                take(line);
            skipping = false;
            line = newline + 1;
        }
        if (line != buffer) {
            at += line - buffer;
            continue;
        }
        // No whole line: the last, without its newline, or one longer than
        // the buffer, skipped to its end.
        if (static_cast<std::size_t>(got) < sizeof buffer - 1) {
            if (!skipping)
                take(line);
            break;
        }
        skipping = true;
        at += got;
    }
    close(file);
}

// The next field of `text` that `separator` ends, ended in place; null
// after the last.
char *nextField(char *&text, char separator)
{
    if (!text)
        return nullptr;
    char *field = text;
    text = std::strchr(text, separator);
    if (text)
        *text++ = '\0';
    return field;
}

// Whether the comma-separated `list` holds `item`.
bool listHolds(char *list, const char *item)
{
    for (char *at = list; char *listed = nextField(at, ',');)
        if (std::strcmp(listed, item) == 0)
            return true;
    return false;
}

// One cgroup hierarchy's record of whether a cgroup is frozen: cgroup v2's
// cgroup.events ("frozen 1"), or the v1 freezer's freezer.state (FREEZING,
// FROZEN or THAWED). The hierarchy is found where it is mounted, and the
// run's cgroup in it is followed from look to look, as a run may be moved
// into a cgroup that is then frozen.
struct FreezeRecord {
    bool v1;
    char mount[256] = ""; // where the hierarchy is mounted; empty: nowhere
    char root[256] = "";  // the hierarchy's folder mounted there
    char cgroup[256] = "";
    int record = -1; // the record of `cgroup`, open
};

struct RunView {
    int stat = -1;   // /proc/PID/stat
    int groups = -1; // /proc/PID/cgroup
    FreezeRecord unified{false};
    FreezeRecord freezer{true};
};

// A path of /proc/self/mountinfo, whose octal escapes (\040 for a space)
// are undone, copied into `to` whole; false where it does not fit.
template <std::size_t N>
bool copyMountPath(char (&to)[N], const char *path)
{
    std::size_t at = 0;
    for (; *path && at < N - 1; ++at) {
        if (path[0] == '\\' && path[1] >= '0' && path[1] <= '3' && path[2] >= '0' && path[2] <= '7' && path[3] >= '0' &&
            path[3] <= '7') {
            to[at] = static_cast<char>((path[1] - '0') * 64 + (path[2] - '0') * 8 + (path[3] - '0'));
            path += 4;
        } else {
            to[at] = *path++;
        }
    }
    to[at] = '\0';
    return !*path;
}

void findHierarchies(RunView &run)
{
    forEachLine("/proc/self/mountinfo", [&](char *line) {
        // "ID PARENT MAJOR:MINOR ROOT MOUNT OPTIONS [TAG...] - TYPE SOURCE SUPER-OPTIONS"
        char *fields[5] = {};
        for (char *&field : fields)
            field = nextField(line, ' ');
        const char *tag = nullptr;
        while ((tag = nextField(line, ' ')) && std::strcmp(tag, "-") != 0) {
        }
        const char *type = nextField(line, ' ');
        nextField(line, ' ');
        char *options = nextField(line, ' ');
        if (!fields[4] || !type || !options)
            return;
        FreezeRecord *found = nullptr;
        if (std::strcmp(type, "cgroup2") == 0)
            found = &run.unified;
        else if (std::strcmp(type, "cgroup") == 0 && listHolds(options, "freezer"))
            found = &run.freezer;
        if (found && !found->mount[0] &&
            !(copyMountPath(found->root, fields[3]) && copyMountPath(found->mount, fields[4])))
            found->mount[0] = '\0';
    });
}

// Opens the record of the run's cgroup `cgroup`, when it is another than
// the one open. A cgroup outside the part of the hierarchy mounted here has
// none.
void follow(FreezeRecord &hierarchy, const char *cgroup)
{
    if (!hierarchy.mount[0] || std::strcmp(cgroup, hierarchy.cgroup) == 0 ||
        std::strlen(cgroup) >= sizeof hierarchy.cgroup)
        return;
    std::strcpy(hierarchy.cgroup, cgroup);
    if (hierarchy.record >= 0)
        close(hierarchy.record);
    hierarchy.record = -1;
    const std::size_t rootLength = std::strcmp(hierarchy.root, "/") == 0 ? 0 : std::strlen(hierarchy.root);
    for (std::size_t at = 0; at < rootLength; ++at)
        if (cgroup[at] != hierarchy.root[at])
            return;
    if (cgroup[rootLength] && cgroup[rootLength] != '/')
        return;
    char path[768];
    std::size_t at = 0;
    const char *const parts[] = {hierarchy.mount, cgroup + rootLength,
                                 hierarchy.v1 ? "/freezer.state" : "/cgroup.events"};
    for (const char *part : parts) {
        const std::size_t length = std::strlen(part);
        if (at + length >= sizeof path)
            return;
        std::memcpy(path + at, part, length);
        at += length;
    }
    path[at] = '\0';
    hierarchy.record = open(path, O_RDONLY | O_CLOEXEC);
}

bool recordsFrozen(const FreezeRecord &hierarchy)
{
    char text[256];
    const ssize_t got = hierarchy.record < 0 ? -1 : pread(hierarchy.record, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    if (hierarchy.v1)
        return std::strcmp(text, "THAWED\n") != 0;
    for (char *at = text; const char *line = nextField(at, '\n');)
        if (std::strcmp(line, "frozen 1") == 0)
            return true;
    return false;
}

// Whether the run's cgroup, in either hierarchy, is frozen now.
bool runIsFrozen(RunView &run)
{
    char text[2048];
    const ssize_t got = run.groups < 0 ? -1 : pread(run.groups, text, sizeof text - 1, 0);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // "ID:CONTROLLERS:PATH" a line, "0::PATH" for cgroup v2.
    for (char *at = text; char *line = nextField(at, '\n');) {
        const char *id = nextField(line, ':');
        char *controllers = nextField(line, ':');
        if (!line)
            continue;
        if (std::strcmp(id, "0") == 0 && !*controllers)
            follow(run.unified, line);
        else if (listHolds(controllers, "freezer"))
            follow(run.freezer, line);
    }
    return recordsFrozen(run.unified) || recordsFrozen(run.freezer);
}

// The run's files in /proc, opened by the watcher once it has closed what it
// does not need, so that a run left few descriptors by its parent still has
// its state looked at (its stat first, then its cgroups). The run is the
// watcher's parent as the mounted /proc numbers it, which its own stat
// there says: getpid() numbers the run in its own PID namespace, and a
// /proc mounted for another one names another process by that number.
RunView openRunView()
{
    RunView run;
    const int self = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (self < 0)
        return run;
    char text[512];
    const char *fields = statFields(self, text);
    close(self);
    // "STATE PPID ..."
    char *end = nullptr;
    const long parent = fields ? std::strtol(fields + 1, &end, 10) : 0;
    if (parent <= 0 || end == fields + 1)
        return run;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", parent);
    run.stat = open(path, O_RDONLY | O_CLOEXEC);
    std::snprintf(path, sizeof path, "/proc/%ld/cgroup", parent);
    run.groups = open(path, O_RDONLY | O_CLOEXEC);
    findHierarchies(run);
    return run;
}

// Whether the run is running now (or waiting), as far as the watcher can
// see: not stopped by a signal (T) or a debugger (t), nor frozen. A run
// whose state cannot be read counts as running.
bool runIsRunning(RunView &run)
{
    char text[512];
    const char *fields = run.stat < 0 ? nullptr : statFields(run.stat, text);
    const bool stopped = fields && (fields[0] == 'T' || fields[0] == 't');
    return !stopped && !runIsFrozen(run);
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
    // power: a lap counts a tick of sleep, and a tick that a timer ends late
    // is time the run's state goes unseen and uncounted.
    prctl(PR_SET_TIMERSLACK, 1UL);
    RunView run = openRunView();
    const int schedstat = open("/proc/self/schedstat", O_RDONLY | O_CLOEXEC);
    char notice[noticeSize];
    std::size_t noticeLength = 0;
    bool waiting = false;
    long long counted = 0;
    bool ranAtLapStart = false;
    LapEnd lapStart{};
    const timespec tick{0, tickNanoseconds};
    for (;;) {
        pollfd ready{fromRun, POLLIN, 0};
        const int polled = ppoll(&ready, 1, waiting ? &tick : nullptr, nullptr);
        if (polled < 0 && errno != EINTR)
            _exit(0);
        if (polled == 0) {
            const LapEnd lapEnd = markLap(schedstat);
            const bool running = runIsRunning(run);
            if (running && ranAtLapStart)
                counted += lapTime(lapStart, lapEnd);
            ranAtLapStart = running;
            lapStart = lapEnd;
            if (counted >= noticeSeconds * 1'000'000'000LL) {
                writeAll(STDERR_FILENO, notice, noticeLength);
                waiting = false;
            }
        }
        // Interrupted, the lap goes on: it then sleeps longer than a tick,
        // and counts no more than one.
        if (polled <= 0)
            continue;
        const ssize_t got = recv(fromRun, notice, sizeof notice, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            _exit(0);
        noticeLength = static_cast<std::size_t>(got);
        waiting = noticeLength > sizeof waitEnded;
        // A wait's time counts from the message that started it, and its
        // first lap only if a look then finds the run running.
        counted = 0;
        lapStart = markLap(schedstat);
        ranAtLapStart = runIsRunning(run);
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
