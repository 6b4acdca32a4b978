// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or 128 + signal number
    bool outEnded = true; // with a full standard error: standard output reached its end in time
    // With standard error a socket: each message the run wrote, in order.
    std::vector<std::string> errMessages;
    // How long after the start standard error held its first whole line; -1
    // when it never did.
    double firstErrLineSeconds = -1;
    // Every process the run started in its process group had ended within
    // a few seconds of the run's own end.
    bool groupEnded = true;
    // ... and had already ended when the run itself was reaped.
    bool groupEmptyAtEnd = true;
    // With whenRemoved: the time from the moment the call was seen held to
    // the first whole line on standard error, less the time the runner kept
    // the run stopped in between; -1 when no line came after it.
    double firstErrLineRunningSeconds = -1;
    // The run's state in /proc once its first stop took hold: 'T' by a
    // signal, 't' by a tracer; 'F' once the freezer's cgroup said it was
    // frozen; 0 when it was never stopped.
    char stoppedState = 0;
    // How many times the runner stopped the run (with whenRemoved).
    int stops = 0;
};

enum class StdoutTo {
    file,            // a file, read once the run has ended
    failingFile,     // a file to which every write fails (file size limit 0)
    pipe,            // a pipe read to its end
    closedPipe,      // a pipe whose reader is gone before the first write
    terminal,        // a pseudo-terminal; `out` holds the bytes it received
    hungUpTerminal,  // a pseudo-terminal whose other side has closed (SIGHUP ignored)
    slowReader,      // a non-blocking pipe with outRoom bytes free, read only from lateReadSeconds on
    tricklingReader, // a non-blocking pipe read 512 bytes at a time, and only while it is nearly full
    lateTerminal,    // a pseudo-terminal in raw mode, set non-blocking, read only from lateReadSeconds on
    lateReader,      // a blocking pipe with outRoom bytes free, read only from lateReadSeconds on
    leavingReader,   // a pipe whose reader takes outRoom bytes, then closes its end
    full,            // /dev/full, where every write fails with ENOSPC
    closed,          // no standard output at all (>&-)
};

enum class StderrTo {
    pipe,         // a pipe read to its end
    closedPipe,   // a pipe whose reader is gone before the first write
    fullPipe,     // a full pipe that nobody reads; the run is given at most timeoutSeconds + 5 seconds
    lateFullPipe, // a full pipe, set non-blocking, read only from lateReadSeconds on
    seqpacket,    // a socket that keeps each write a message of its own
    terminal,     // a pseudo-terminal; `err` holds the bytes it received
    closed,       // no standard error at all (2>&-)
};

class FreezerCgroup;

// How the runner stops a run (see RunOptions::whenRemoved).
enum class StopBy {
    signal,          // SIGSTOP to the run alone, as kill -STOP PID
    groupSignal,     // SIGSTOP to its whole process group, as kill -STOP -PGID
    tracer,          // a tracer's stop of the run alone, as a debugger holds it
    freezer,         // the cgroup freezer, on a cgroup that holds the run and its watcher
    freezerRunAlone, // the same, on a cgroup that holds the run alone
};

// Stops timed to the run's watch (its child, the watcher), which a tracer
// holds at each of its looks while the held call is timed: at the end of
// each wait for its next tick, before it reads the clock and looks at the
// run, and again once it has looked, as it starts the next wait.
enum class AtLooks {
    none,
    // The run alone stopped as stopBy says (SIGSTOP to the run, or the
    // freezer of a cgroup that holds it alone) from just after each look to
    // just before the next: no look sees it stopped.
    stoppedBetween,
    // The same, but continued only for every other look: the looks see it
    // running and stopped in turn.
    seenStoppedAtEveryOther,
    // The stop that stopBy names (SIGSTOP, to the run or its group), once,
    // for stopSeconds, at the end of the first tick: after the watcher's
    // wait has ended, before it reads the clock.
    onceAtTickEnd,
};

struct RunOptions {
    std::string argv0 = {}; // argv[0]; the program's path when empty
    // The file executed in place of the program: a link to it, whose name
    // the process then has (in /proc/PID/stat, say).
    std::string execPath = {};
    // Changes to the environment after those runProgram is given, as it takes
    // them: a locale, say, for one run of a helper that sets the rest.
    std::vector<std::string> env = {};
    StdoutTo out = StdoutTo::file;
    StderrTo err = StderrTo::pipe;
    bool closedStdin = false; // no standard input at all (<&-); else /dev/null
    std::size_t outRoom = 0;  // with StdoutTo::slowReader
    double lateReadSeconds = 1;
    // With StdoutTo::file: the file standard output is opened on (created
    // if need be, emptied), in place of one of the runner's own.
    std::string outPath = {};
    // A limit on the run's open files (RLIMIT_NOFILE); 0: none. Not 3 with
    // standard output closed in the sanitizer build, whose runtime then
    // spins in its own start-up, before the program runs.
    unsigned openFiles = 0;
    // In a mount namespace of its own whose /dev is empty: no /dev/null; or
    // whose /proc is empty, as where none is mounted. Or the first process
    // of a PID namespace of its own that still sees the runner's /proc, as
    // `unshare -pf` without --mount-proc makes it: there it ignores every
    // signal it has no handler for but SIGKILL and SIGSTOP, signalOnStderrLine
    // included, and the runner keeps its timeoutSeconds from outside, with
    // SIGKILL. A run that cannot have its namespace ends with status
    // noNamespace, and says why on standard error.
    bool emptyDev = false;
    bool emptyProc = false;
    bool pidNamespace = false;
    bool ownProc = false; // with pidNamespace: and a /proc of its own, as with --mount-proc
    // A folder shown at /run/user/UID, in a mount namespace of the run's
    // own whose /run is otherwise empty, as a login session has its
    // runtime folder there; a run that cannot have it ends as above.
    std::string userRuntime = {};
    // Files hidden from the run, as if they were not installed, in a mount
    // namespace of its own (each one's folder overlaid).
    std::vector<std::string> hiddenFiles = {};
    // In a mount namespace of its own where no cgroup hierarchy is mounted.
    bool noCgroups = false;
    // The folder the run starts in; the runner's own when empty.
    std::string cwd = {};
    bool ignoreSigpipe = false;
    bool blockSigpipe = false;  // as a parent may leave it, across exec
    bool ignoreSigchld = false; // as a parent may leave it, across exec
    // Ended by SIGALRM after this long, with what it printed so far in hand,
    // rather than by the test's own time limit, which loses it.
    unsigned timeoutSeconds = 60;
    // Sent once standard error holds this many whole lines.
    int signalOnStderrLine = 0;
    int signalAfterLines = 1;
    // The run's timer slack (PR_SET_TIMERSLACK), as a parent that saves
    // power may leave it; 0: the runner's own.
    unsigned long timerSlackNanoseconds = 0;
    // Once the file whenRemoved names is gone (FAKE_OPENAL_REMOVE: while a
    // call is held), the run is stopped for stopSeconds, then continued, as
    // stopBy says; with the freezer, in the cgroup `freezer`, into which the
    // run (and its watcher) are moved then. With stopEverySeconds, it is
    // stopped so again that long after each stop began, until it ends. Or
    // it is stopped at the watch's looks, as atLooks says.
    std::string whenRemoved = {};
    double stopSeconds = 0;
    StopBy stopBy = StopBy::signal;
    const FreezerCgroup *freezer = nullptr;
    double stopEverySeconds = 0;
    AtLooks atLooks = AtLooks::none;
    // ... and its limit of open files lowered to this, for the run alone
    // (-1: left as it is).
    int openFilesWhenRemoved = -1;
};

inline constexpr int noNamespace = 125;

// The size of the pipes of the slow, trickling, late and leaving readers,
// set so that how much the run can write ahead of its reader is known.
inline constexpr int runnerPipeSize = 65536;

// Runs `program` with exactly `args` after argv[0] (empty strings kept), the
// current environment changed by `env` ("NAME=value" sets NAME, a bare
// "NAME" removes it), stdin from /dev/null, in a process group of its own.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const RunOptions &options = {});

// Starts `program` in the background, environment as for runProgram, with
// stdin from /dev/null and stdout and stderr into `logPath`.
pid_t startProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logPath);

// Starts `program` as the leader of a session of its own, whose
// controlling terminal is a new pseudo-terminal on its standard streams,
// environment as for runProgram; `master` is the terminal's other side, to
// type into and read from, as a terminal emulator does.
pid_t startOnTerminal(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, int &master);

// The full path of `tool` in PATH, or empty.
std::string findTool(const std::string &tool);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    // Removes it now, saying what went wrong; the folder is then gone.
    std::error_code remove() const;
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string path;
};

// Puts the test in a mount namespace of its own, once, where what it mounts
// is seen only by it and what it starts; false where it cannot.
bool ownMountNamespace();

// The environment that keeps the library's own configuration and logging
// out of a test, as tests/support/isolated_library.env lists it, laid in
// `dir`: only dir/alsoft.conf (ALSOFT_CONF, made empty if missing)
// configures the library, and HOME and the XDG folders are dir/home and
// the empty dir/empty. Where the test may (as root), it and everything it
// starts from then on see an empty /dev/shm of their own, where no JACK
// server of the machine's has its sockets.
std::vector<std::string> isolatedLibraryEnv(const std::string &dir);
