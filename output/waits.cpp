// SPDX-License-Identifier: MIT
#include "output/output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr time_t noticeSeconds = 5;

// What the run is waiting for, shared with the watcher under `lock`. The
// count is odd while a call is watched, so the watcher can tell one wait
// from the next even when they name the same stage.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed;
unsigned waitCount;
const char *waitWhat;
const char *waitName;
bool stopping;

bool watching;
pthread_t watcher;
int firstWriteError;

constexpr char noticeStart[] = "alreport: ";
constexpr char noticeEnd[] = ": no answer from the library for 5 seconds; a sound server may not be answering "
                             "(still waiting)\n";

iovec piece(const char *text, std::size_t length)
{
    return {const_cast<char *>(text), length};
}

void writeNotice(const char *what, const char *name)
{
    iovec line[6];
    int count = 0;
    line[count++] = piece(noticeStart, sizeof noticeStart - 1);
    line[count++] = piece(what, std::strlen(what));
    if (name) {
        line[count++] = piece(" \"", 2);
        line[count++] = piece(name, std::strlen(name));
        line[count++] = piece("\"", 1);
    }
    line[count++] = piece(noticeEnd, sizeof noticeEnd - 1);
    // One writev, so the line reaches a shared terminal or log whole. A
    // notice that cannot be written is dropped: it must not change the run.
    [[maybe_unused]] const ssize_t written = writev(STDERR_FILENO, line, count);
}

// Waits with the lock held; returns whether `done` became true before the
// deadline (no deadline: wait as long as it takes).
template <typename Done>
bool waitUntil(Done done, const timespec *deadline)
{
    while (!done()) {
        if (deadline) {
            if (pthread_cond_timedwait(&changed, &lock, deadline) == ETIMEDOUT)
                return done();
        } else {
            pthread_cond_wait(&changed, &lock);
        }
    }
    return true;
}

void *watchWaits(void *)
{
    pthread_mutex_lock(&lock);
    for (;;) {
        waitUntil([] { return stopping || waitCount % 2 == 1; }, nullptr);
        if (stopping)
            break;
        const unsigned seen = waitCount;
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += noticeSeconds;
        const auto over = [seen] { return stopping || waitCount != seen; };
        if (waitUntil(over, &deadline))
            continue;
        // Written without the lock: a slow standard error must not hold
        // up the run when the call returns.
        const char *what = waitWhat, *name = waitName;
        pthread_mutex_unlock(&lock);
        writeNotice(what, name);
        pthread_mutex_lock(&lock);
        waitUntil(over, nullptr);
    }
    pthread_mutex_unlock(&lock);
    return nullptr;
}

} // namespace

void startWaitWatch()
{
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &monotonic);
    pthread_condattr_destroy(&monotonic);

    // The watcher takes no signal: Ctrl-C and the rest reach the run as
    // before, and a notice written to a closed pipe fails quietly instead
    // of ending the run.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    watching = pthread_create(&watcher, &attributes, watchWaits, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void stopWaitWatch()
{
    if (!watching)
        return;
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
    // The watcher ends at once, unless a notice is stuck on a standard
    // error that nobody reads; the run does not wait for that one.
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    if (pthread_timedjoin_np(watcher, nullptr, &deadline) != 0)
        pthread_detach(watcher);
    watching = false;
}

void beginLibraryWait(const char *what, const char *name)
{
    if (std::fflush(stdout) != 0 && firstWriteError == 0)
        firstWriteError = errno;
    if (!watching)
        return;
    pthread_mutex_lock(&lock);
    ++waitCount;
    waitWhat = what;
    waitName = name;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
}

void endLibraryWait()
{
    if (!watching)
        return;
    pthread_mutex_lock(&lock);
    ++waitCount;
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&lock);
}

int flushReport()
{
    errno = 0;
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (firstWriteError != 0)
        return firstWriteError;
    return failed ? (errno != 0 ? errno : -1) : 0;
}
