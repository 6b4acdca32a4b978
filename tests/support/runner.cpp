// SPDX-License-Identifier: MIT
#include "support/runner.h"

#include "support/freezer.h"
#include "support/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

std::string readFile(const std::string &path)
{
    std::string content;
    readWholeFile(path.c_str(), content);
    return content;
}

void writeFile(const std::string &path, const std::string &content)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

namespace {

// The current environment changed by `env`, as runProgram describes.
std::vector<std::string> environmentWith(const std::vector<std::string> &env)
{
    // "NAME=value" replaces NAME; a bare "NAME" removes it; of two changes
    // of one name, the later holds, as a program reads the first it finds.
    const auto named = [](const char *entry, const std::string &change) {
        const std::string name = change.substr(0, change.find('='));
        return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    };
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        bool changed = false;
        for (const std::string &change : env)
            changed = changed || named(*e, change);
        if (!changed)
            envStrings.emplace_back(*e);
    }
    for (auto change = env.begin(); change != env.end(); ++change) {
        const std::string entry = change->substr(0, change->find('=')) + "=";
        const bool changedLater =
            std::any_of(change + 1, env.end(), [&](const std::string &later) { return named(entry.c_str(), later); });
        if (change->find('=') != std::string::npos && !changedLater)
            envStrings.push_back(*change);
    }
    return envStrings;
}

// The argument and environment arrays that execve wants, with the strings
// they point into; built in place, as the pointers must not move.
struct ExecArgs {
    ExecArgs(const std::string &argv0, const std::vector<std::string> &args, const std::vector<std::string> &env)
        : argStrings{argv0}, envStrings(environmentWith(env))
    {
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        for (std::string &s : argStrings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string &s : envStrings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    ExecArgs(const ExecArgs &) = delete;
    ExecArgs &operator=(const ExecArgs &) = delete;

    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

} // namespace

std::string findTool(const std::string &tool)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + tool;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

namespace {

std::string newTempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/alreport-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

} // namespace

TempDir::TempDir() : path(newTempDir()) {}

TempDir::~TempDir()
{
    remove();
}

std::error_code TempDir::remove() const
{
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return error;
}

// Once for the whole test: a mount namespace can be made only while the
// process has one thread, as a test does before it starts anything.
bool ownMountNamespace()
{
    static const bool own =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

namespace {

void hideTheMachinesShm()
{
    [[maybe_unused]] static const bool hidden =
        ownMountNamespace() && mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

} // namespace

std::vector<std::string> isolatedLibraryEnv(const std::string &dir)
{
    hideTheMachinesShm();
    mkdir((dir + "/home").c_str(), 0700);
    mkdir((dir + "/empty").c_str(), 0755);
    if (access((dir + "/alsoft.conf").c_str(), F_OK) != 0)
        writeFile(dir + "/alsoft.conf", "");
    std::vector<std::string> env;
    std::istringstream lines(readFile(ISOLATED_LIBRARY_ENV));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        for (std::size_t at; (at = line.find("@DIR@")) != std::string::npos;)
            line.replace(at, 5, dir);
        env.push_back(line);
    }
    if (env.empty())
        throw std::runtime_error("no environment in " ISOLATED_LIBRARY_ENV);
    return env;
}

namespace {

// The descriptors that become the child's standard streams (noStream: the
// child has none there); every other descriptor of the parent is
// close-on-exec.
constexpr int noStream = -2;
struct ChildStreams {
    int in;
    int out;
    int err;
};

// The child side of every run: its streams, whatever `prepare` sets for it
// alone, then the program.
template <typename Prepare>
pid_t spawn(const std::string &program, const ExecArgs &exec, ChildStreams streams, Prepare prepare)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int ends[] = {streams.in, streams.out, streams.err};
        for (int fd = 0; fd < 3; ++fd) {
            if (ends[fd] == noStream)
                close(fd);
            else if (ends[fd] < 0 || dup2(ends[fd], fd) != fd)
                _exit(126);
        }
        prepare();
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    return pid;
}

// In the run's child, before exec: a namespace that cannot be made ends it,
// with the failing step and its reason on its standard error.
[[noreturn]] void noNamespaceBecause(const char *step)
{
    dprintf(STDERR_FILENO, "cannot make the run's namespace: %s: %s\n", step, std::strerror(errno));
    _exit(noNamespace);
}

// The folder `runtime` at /run/user/UID, in a /run of the run's own.
void showAsUserRuntime(const std::string &runtime)
{
    const std::string at = "/run/user/" + std::to_string(getuid());
    if (mount("none", "/run", "tmpfs", 0, "mode=755") != 0)
        noNamespaceBecause("mount -t tmpfs none /run");
    if (mkdir("/run/user", 0755) != 0 || mkdir(at.c_str(), 0700) != 0 ||
        mount(runtime.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        noNamespaceBecause("mount --bind RUNTIME /run/user/UID");
}

// `file` gone from its folder, as if it were not installed: the folder is
// overlaid with one whose upper layer (in `scratch`) takes it out.
void hide(const std::string &file, const std::string &scratch)
{
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string upper = scratch + "/upper";
    const std::string work = scratch + "/work";
    const std::string options = "lowerdir=" + folder + ",upperdir=" + upper + ",workdir=" + work;
    if (mkdir(scratch.c_str(), 0700) != 0 || mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0700) != 0)
        noNamespaceBecause("mkdir");
    if (mknod((upper + file.substr(folder.size())).c_str(), S_IFCHR, makedev(0, 0)) != 0)
        noNamespaceBecause("mknod (an overlay's whiteout)");
    if (mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0)
        noNamespaceBecause("mount -t overlay");
}

// Every cgroup hierarchy unmounted, in the run's own mount namespace.
void unmountCgroups()
{
    std::ifstream table("/proc/self/mountinfo");
    std::vector<std::string> mounts;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mount, field, type;
        fields >> id >> parent >> device >> root >> mount;
        while (fields >> field && field != "-") {
        }
        fields >> type;
        if (type == "cgroup" || type == "cgroup2")
            mounts.push_back(mount);
    }
    for (const std::string &mount : mounts)
        if (umount2(mount.c_str(), MNT_DETACH) != 0)
            noNamespaceBecause("umount (a cgroup hierarchy)");
}

int openNull()
{
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A pseudo-terminal that passes bytes on as written (no newline
// translation), as a terminal emulator receives them. Returns the master;
// `follower` is its other side.
int openTerminal(int &follower)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    follower = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (follower < 0 || tcgetattr(follower, &settings) != 0)
        throw std::runtime_error("cannot open the pseudo-terminal");
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(follower, TCSANOW, &settings);
    return master;
}

// Fills the pipe's buffer, so that the next write to it blocks, and returns
// how many bytes that took.
std::size_t fillPipe(int writeEnd)
{
    const int flags = fcntl(writeEnd, F_GETFL);
    fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    std::size_t filled = 0;
    for (ssize_t written; (written = write(writeEnd, block.data(), block.size())) > 0;)
        filled += static_cast<std::size_t>(written);
    fcntl(writeEnd, F_SETFL, flags);
    return filled;
}

// Appends what `fd` has; at its end (or EIO from a terminal whose last
// writer has gone) closes it and sets it to -1.
void readInto(int &fd, std::string &into, std::size_t most = 4096)
{
    char buffer[4096];
    const ssize_t got = read(fd, buffer, std::min(most, sizeof buffer));
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

} // namespace

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits up to `seconds` for every process of the group `group` to end. The
// test is their reaper (see runProgram), so one that has ended is reaped
// here, not left a zombie that still counts as a member.
bool groupEnds(pid_t group, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (kill(-group, 0) != 0 && errno == ESRCH)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(10000);
    }
}

// The process's state letter in /proc; 0 once it is gone.
char stateOf(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : 0;
}

// Waits (up to a second) until the process is stopped, or no longer is.
char waitForStop(pid_t pid, bool stopped)
{
    char state = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        state = stateOf(pid);
        if ((state == 'T' || state == 't') == stopped)
            break;
        usleep(1000);
    }
    return state;
}

// The processes the run started itself, its watcher among them.
std::vector<pid_t> childrenOf(pid_t pid)
{
    const std::string id = std::to_string(pid);
    std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
    std::vector<pid_t> found;
    for (pid_t child; children >> child;)
        found.push_back(child);
    return found;
}

bool byFreezer(const RunOptions &options)
{
    return options.stopBy == StopBy::freezer || options.stopBy == StopBy::freezerRunAlone;
}

// A stop as runProgram's options ask for: the tracer's is a tracing stop,
// which the run is in once waitpid has seen it; the freezer's is one once
// the cgroup says it is frozen.
void stopRun(pid_t pid, const RunOptions &options)
{
    int status = 0;
    switch (options.stopBy) {
    case StopBy::signal:
    case StopBy::groupSignal: kill(options.stopBy == StopBy::groupSignal ? -pid : pid, SIGSTOP); return;
    case StopBy::tracer:
        if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0 || ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0 ||
            waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status))
            throw std::runtime_error(std::string("cannot trace the run: ") + std::strerror(errno));
        return;
    case StopBy::freezer:
    case StopBy::freezerRunAlone:
        if (!options.freezer->freeze(true))
            throw std::runtime_error("cannot freeze the run's cgroup");
        return;
    }
}

// The run's state once its stop has taken hold: SIGSTOP is sent at once and
// acted on a moment later.
char stoppedStateOf(pid_t pid, const RunOptions &options)
{
    if (byFreezer(options))
        return options.freezer->isFrozen() ? 'F' : 0;
    return waitForStop(pid, true);
}

void continueRun(pid_t pid, const RunOptions &options)
{
    switch (options.stopBy) {
    case StopBy::signal:
    case StopBy::groupSignal: kill(options.stopBy == StopBy::groupSignal ? -pid : pid, SIGCONT); return;
    case StopBy::tracer: ptrace(PTRACE_DETACH, pid, nullptr, nullptr); return;
    case StopBy::freezer:
    case StopBy::freezerRunAlone:
        if (!options.freezer->freeze(false))
            throw std::runtime_error("cannot thaw the run's cgroup");
        return;
    }
}

} // namespace

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const RunOptions &options)
{
    const TempDir dir;
    const std::string outPath = options.outPath.empty() ? dir.path + "/stdout" : options.outPath;
    const bool outToFile = options.out == StdoutTo::file || options.out == StdoutTo::failingFile;
    std::vector<std::string> changes = env;
    changes.insert(changes.end(), options.env.begin(), options.env.end());
    ExecArgs exec(options.argv0.empty() ? program : options.argv0, args, changes);

    int errEnds[2] = {-1, noStream};
    if (options.err == StderrTo::seqpacket) {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, errEnds) != 0)
            throw std::runtime_error("socketpair failed");
    } else if (options.err == StderrTo::terminal) {
        errEnds[0] = openTerminal(errEnds[1]);
    } else if (options.err != StderrTo::closed && pipe2(errEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    int outRead = -1;
    int childOut = noStream;
    // Read only from lateReadSeconds on; the first `filler` bytes are the
    // runner's own.
    int lateRead = -1;
    std::size_t filler = 0;
    if (options.out == StdoutTo::terminal) {
        outRead = openTerminal(childOut);
    } else if (options.out == StdoutTo::lateTerminal) {
        // As a program that crashed may leave a terminal: raw, and
        // non-blocking for whoever shares it.
        lateRead = openTerminal(childOut);
        termios settings{};
        tcgetattr(childOut, &settings);
        cfmakeraw(&settings);
        tcsetattr(childOut, TCSANOW, &settings);
        fcntl(childOut, F_SETFL, fcntl(childOut, F_GETFL) | O_NONBLOCK);
    } else if (options.out == StdoutTo::hungUpTerminal) {
        close(openTerminal(childOut));
    } else if (options.out == StdoutTo::slowReader || options.out == StdoutTo::tricklingReader ||
               options.out == StdoutTo::lateReader) {
        // A pipe of a known size, so that how full it is can be set and seen.
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || fcntl(outPipe[1], F_SETPIPE_SZ, runnerPipeSize) != runnerPipeSize)
            throw std::runtime_error("pipe failed");
        if (options.out != StdoutTo::tricklingReader) {
            filler = options.outRoom < runnerPipeSize ? runnerPipeSize - options.outRoom : 0;
            const std::string bytes(filler, '#');
            if (filler > 0 && write(outPipe[1], bytes.data(), filler) != static_cast<ssize_t>(filler))
                throw std::runtime_error("cannot fill the pipe");
            lateRead = outPipe[0];
        } else {
            outRead = outPipe[0];
        }
        if (options.out != StdoutTo::lateReader)
            fcntl(outPipe[1], F_SETFL, fcntl(outPipe[1], F_GETFL) | O_NONBLOCK);
        childOut = outPipe[1];
    } else if (options.out == StdoutTo::full) {
        childOut = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (outToFile) {
        childOut = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (options.out != StdoutTo::closed) {
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || (options.out == StdoutTo::leavingReader &&
                                               fcntl(outPipe[1], F_SETPIPE_SZ, runnerPipeSize) != runnerPipeSize))
            throw std::runtime_error("pipe failed");
        outRead = outPipe[0];
        childOut = outPipe[1];
    }
    if (options.err == StderrTo::closedPipe) {
        close(errEnds[0]); // the reader is gone before the first write
        errEnds[0] = -1;
    }
    if (options.out == StdoutTo::closedPipe) {
        close(outRead); // the reader is gone before the first write
        outRead = -1;
    }
    std::size_t errFiller = 0;
    if (options.err == StderrTo::fullPipe) {
        fillPipe(errEnds[1]);
    } else if (options.err == StderrTo::lateFullPipe) {
        errFiller = fillPipe(errEnds[1]);
        fcntl(errEnds[1], F_SETFL, fcntl(errEnds[1], F_GETFL) | O_NONBLOCK);
    }
    const int in = options.closedStdin ? noStream : openNull();
    // Where the run's PID namespace is made, the runner's number for its
    // first process, the run, comes back through this pipe.
    int firstOfNamespace[2] = {-1, -1};
    if (options.pidNamespace && pipe2(firstOfNamespace, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    // What the run leaves when it ends becomes the test's child, so that
    // groupEnds can tell a process that is still going from one that ended.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = spawn(options.execPath.empty() ? program : options.execPath, exec, {in, childOut, errEnds[1]}, [&] {
        // A group of its own, so that whatever the run leaves behind can be
        // found, and only that.
        setpgid(0, 0);
        signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        sigprocmask(options.blockSigpipe ? SIG_BLOCK : SIG_UNBLOCK, &pipeSignal, nullptr);
        signal(SIGCHLD, options.ignoreSigchld ? SIG_IGN : SIG_DFL);
        if (options.out == StdoutTo::hungUpTerminal)
            signal(SIGHUP, SIG_IGN);
        if (options.emptyDev || options.emptyProc || !options.userRuntime.empty() || !options.hiddenFiles.empty() ||
            options.noCgroups) {
            if (unshare(CLONE_NEWNS) != 0)
                noNamespaceBecause("unshare(CLONE_NEWNS)");
            // Fails where / is not a mount point, as in a plain chroot.
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                noNamespaceBecause("mount --make-rprivate /");
            if (options.emptyDev && mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
                noNamespaceBecause("mount -t tmpfs none /dev");
            if (options.emptyProc && mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
                noNamespaceBecause("mount -t tmpfs none /proc");
            if (!options.userRuntime.empty())
                showAsUserRuntime(options.userRuntime);
            for (std::size_t i = 0; i < options.hiddenFiles.size(); ++i)
                hide(options.hiddenFiles[i], dir.path + "/hidden" + std::to_string(i));
            if (options.noCgroups)
                unmountCgroups();
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.timerSlackNanoseconds)
            prctl(PR_SET_TIMERSLACK, options.timerSlackNanoseconds);
        if (options.out == StdoutTo::failingFile) {
            // Past the limit a write fails with EFBIG; the signal that would
            // otherwise end the process is ignored, as a full disk would be.
            const rlimit none{0, 0};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &none);
        }
        if (options.openFiles) {
            // The limit counts what the run is handed too: it gets only its
            // standard streams, whatever the test itself has open.
            close_range(3, ~0U, 0);
            const rlimit files{options.openFiles, options.openFiles};
            setrlimit(RLIMIT_NOFILE, &files);
        }
        if (options.pidNamespace) {
            if (unshare(CLONE_NEWPID) != 0)
                noNamespaceBecause("unshare(CLONE_NEWPID)");
            const pid_t first = fork();
            if (first < 0)
                _exit(126);
            if (first > 0) {
                // The run is the runner's child once this one has gone,
                // as the runner is the subreaper.
                _exit(write(firstOfNamespace[1], &first, sizeof first) == sizeof first ? 0 : 126);
            }
            setpgid(0, 0);
            if (options.ownProc &&
                (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 mount("proc", "/proc", "proc", 0, nullptr) != 0))
                noNamespaceBecause("mount -t proc proc /proc");
        }
        if (options.timeoutSeconds)
            alarm(options.timeoutSeconds); // kept across exec, not across fork
    });
    setpgid(pid, pid); // as the child does, whichever comes first
    // Reaped here already where the run's namespace could not be made.
    int wstatus = 0;
    bool reaped = false;
    if (options.pidNamespace) {
        close(firstOfNamespace[1]);
        pid_t first = -1;
        const bool made = read(firstOfNamespace[0], &first, sizeof first) == sizeof first;
        close(firstOfNamespace[0]);
        waitpid(pid, &wstatus, 0);
        reaped = !made;
        if (made)
            pid = first;
    }
    if (in >= 0)
        close(in);
    for (const int end : {childOut, errEnds[1]})
        if (end >= 0)
            close(end);
    int errRead = errEnds[0];
    int unread = -1;
    if (options.err == StderrTo::fullPipe)
        std::swap(errRead, unread);
    int lateErr = -1;
    if (options.err == StderrTo::lateFullPipe)
        std::swap(errRead, lateErr);
    // What is done once the call is held: a stop, while it is still to come
    // or under way, and a lower limit on open files.
    bool held = false;
    bool stopToCome = !options.whenRemoved.empty() && options.stopSeconds > 0 && options.atLooks == AtLooks::none;
    bool stopped = false;
    std::chrono::steady_clock::time_point heldAt, stopAt, stoppedAt, continueAt;
    std::chrono::steady_clock::duration stoppedFor{0};
    const auto after = [](double seconds) {
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    RunResult result;
    // The run's watcher, traced for options.atLooks while it is, and the
    // stops made at its looks.
    pid_t traced = -1;
    long tracedCall = -1; // the system call it is in, from its entry stop
    int looks = 0;
    // The stops at the looks, whole before the watcher looks.
    const auto stopAlone = [&] {
        stopRun(pid, options);
        stopped = true;
        stoppedAt = std::chrono::steady_clock::now();
        ++result.stops;
        const char state = stoppedStateOf(pid, options);
        if (result.stoppedState == 0)
            result.stoppedState = state;
    };
    const auto continueAlone = [&] {
        continueRun(pid, options);
        stoppedFor += std::chrono::steady_clock::now() - stoppedAt;
        stopped = false;
        if (!byFreezer(options))
            waitForStop(pid, false);
    };
    const auto endTracing = [&] {
        if (stopped && options.atLooks != AtLooks::onceAtTickEnd)
            continueAlone();
        ptrace(PTRACE_DETACH, traced, nullptr, nullptr);
        traced = -1;
    };
    // What the watcher's stop `status` asks of its tracer: at the end of a
    // tick's wait (a ppoll that timed out), before it looks; at the start of
    // the next, after it.
    const auto onTracedStop = [&](int status) {
        if (!WIFSTOPPED(status)) {
            traced = -1;
            return;
        }
        int passOn = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info call{};
            ptrace(PTRACE_GET_SYSCALL_INFO, traced, sizeof call, &call);
            const bool entry = call.op == PTRACE_SYSCALL_INFO_ENTRY;
            if (entry)
                tracedCall = static_cast<long>(call.entry.nr);
            // The watcher may still be reading of the calls before the held
            // one, which a loaded machine makes it do late: the messages
            // are all sent when the held call starts, so its first look (a
            // wait for a tick that times out) is made in the held call.
            if (tracedCall == SYS_ppoll && entry && call.entry.args[2] == 0) {
                // No tick to wait for, after a look: the held call has ended.
                if (looks > 0) {
                    endTracing();
                    return;
                }
            } else if (tracedCall == SYS_ppoll && entry && !stopped && looks > 0 &&
                       options.atLooks != AtLooks::onceAtTickEnd) {
                stopAlone();
            }
            if (tracedCall == SYS_ppoll && !entry && call.exit.rval == 0) {
                ++looks;
                if (options.atLooks == AtLooks::onceAtTickEnd) {
                    // Stopped on its way out of the wait, by the SIGSTOP that
                    // waits for it once the tracer has let go.
                    stopRun(pid, options);
                    stopped = true;
                    stoppedAt = std::chrono::steady_clock::now();
                    continueAt = stoppedAt + after(options.stopSeconds);
                    ++result.stops;
                    result.stoppedState = stoppedStateOf(pid, options);
                    endTracing();
                    return;
                }
                if (stopped && (options.atLooks == AtLooks::stoppedBetween || looks % 2 == 1))
                    continueAlone();
            }
        } else if (status >> 16 != PTRACE_EVENT_STOP) {
            passOn = WSTOPSIG(status);
        }
        ptrace(PTRACE_SYSCALL, traced, nullptr, passOn);
    };
    // The milliseconds poll may wait before `at`, rounded up.
    const auto millisecondsUntil = [](std::chrono::steady_clock::time_point at) {
        const auto left = at - std::chrono::steady_clock::now();
        return left.count() <= 0 ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    };
    bool signalled = false;
    bool timedOut = false;

    const auto deadline = started + std::chrono::seconds(options.timeoutSeconds + 5);
    const auto readFrom = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(options.lateReadSeconds));
    while (errRead >= 0 || outRead >= 0 || lateRead >= 0 || lateErr >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (lateRead >= 0 && now >= readFrom)
            std::swap(outRead, lateRead);
        if (lateErr >= 0 && now >= readFrom)
            std::swap(errRead, lateErr);
        if (!held && !options.whenRemoved.empty() && access(options.whenRemoved.c_str(), F_OK) != 0) {
            held = true;
            heldAt = now;
            stopAt = now;
            if (options.openFilesWhenRemoved >= 0) {
                const auto files = static_cast<rlim_t>(options.openFilesWhenRemoved);
                const rlimit limit{files, files};
                if (prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) != 0)
                    throw std::runtime_error("cannot lower the run's limit of open files");
            }
            if (byFreezer(options)) {
                bool moved = options.freezer->take(pid);
                if (options.stopBy == StopBy::freezer)
                    for (const pid_t child : childrenOf(pid))
                        moved = moved && options.freezer->take(child);
                if (!moved)
                    throw std::runtime_error("cannot move the run into the freezer's cgroup");
            }
            if (options.atLooks != AtLooks::none) {
                const std::vector<pid_t> children = childrenOf(pid);
                if (children.size() != 1 || ptrace(PTRACE_SEIZE, children[0], nullptr, PTRACE_O_TRACESYSGOOD) != 0 ||
                    ptrace(PTRACE_INTERRUPT, children[0], nullptr, nullptr) != 0)
                    throw std::runtime_error(std::string("cannot trace the run's watcher: ") + std::strerror(errno));
                traced = children[0];
            }
        }
        for (int status = 0; traced > 0 && waitpid(traced, &status, __WALL | WNOHANG) == traced;)
            onTracedStop(status);
        if (held && stopToCome && !stopped && now >= stopAt) {
            stopRun(pid, options);
            stopped = true;
            stoppedAt = std::chrono::steady_clock::now();
            continueAt = stoppedAt + after(options.stopSeconds);
            ++result.stops;
            if (result.stoppedState == 0)
                result.stoppedState = stoppedStateOf(pid, options);
        }
        if (options.pidNamespace && options.timeoutSeconds && !timedOut &&
            now >= started + std::chrono::seconds(options.timeoutSeconds)) {
            // The run's alarm does not end the first process of a namespace.
            timedOut = true;
            kill(pid, SIGKILL);
        }
        if (stopped && traced < 0 && std::chrono::steady_clock::now() >= continueAt) {
            continueRun(pid, options);
            stoppedFor += std::chrono::steady_clock::now() - stoppedAt;
            stopped = false;
            stopToCome = options.stopEverySeconds > 0;
            stopAt = stoppedAt + after(options.stopEverySeconds);
        }
        pollfd fds[2] = {{errRead, POLLIN, 0}, {outRead, POLLIN, 0}};
        int wait = -1;
        const auto waitAtMost = [&](int milliseconds) {
            wait = wait < 0 ? milliseconds : std::min(wait, milliseconds);
        };
        if (lateRead >= 0 || lateErr >= 0)
            waitAtMost(millisecondsUntil(readFrom) + 1);
        if (!held && !options.whenRemoved.empty())
            waitAtMost(10);
        if (traced > 0)
            waitAtMost(1);
        if (options.pidNamespace && options.timeoutSeconds && !timedOut)
            waitAtMost(millisecondsUntil(started + std::chrono::seconds(options.timeoutSeconds)));
        if (stopped && traced < 0)
            waitAtMost(millisecondsUntil(continueAt));
        else if (held && stopToCome)
            waitAtMost(millisecondsUntil(stopAt));
        if (options.err == StderrTo::fullPipe) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                result.outEnded = false;
                break;
            }
            waitAtMost(static_cast<int>(left.count()));
        }
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            throw std::runtime_error("poll failed");
        if (fds[0].revents) {
            const std::size_t before = result.err.size();
            readInto(errRead, result.err);
            if (options.err == StderrTo::seqpacket && result.err.size() > before)
                result.errMessages.push_back(result.err.substr(before));
        }
        if (fds[1].revents && options.out == StdoutTo::tricklingReader) {
            // Behind the run however fast it is: until the writer has gone,
            // a little is read only once the pipe has (nearly) filled, so a
            // write has found it full and later ones would fit.
            int waiting = 0;
            if ((fds[1].revents & POLLHUP) ||
                (ioctl(outRead, FIONREAD, &waiting) == 0 && waiting >= runnerPipeSize - 4096))
                readInto(outRead, result.out, 512);
            else
                usleep(1000);
        } else if (fds[1].revents && options.out == StdoutTo::leavingReader) {
            readInto(outRead, result.out, options.outRoom - result.out.size());
            if (outRead >= 0 && result.out.size() >= options.outRoom) {
                close(outRead);
                outRead = -1;
            }
        } else if (fds[1].revents) {
            readInto(outRead, result.out);
        }
        if (result.firstErrLineSeconds < 0 && result.err.find('\n') != std::string::npos) {
            const auto lineAt = std::chrono::steady_clock::now();
            result.firstErrLineSeconds = secondsSince(started);
            if (held) {
                auto running = lineAt - heldAt - stoppedFor;
                if (stopped)
                    running -= lineAt - stoppedAt;
                result.firstErrLineRunningSeconds = std::chrono::duration<double>(running).count();
            }
        }
        if (options.signalOnStderrLine && !signalled &&
            std::count(result.err.begin(), result.err.end(), '\n') >= options.signalAfterLines) {
            signalled = true;
            kill(pid, options.signalOnStderrLine);
        }
    }
    for (const int fd : {errRead, outRead})
        if (fd >= 0)
            close(fd);
    // A watcher still traced is let go at its next stop, or seen ended.
    for (int status = 0; traced > 0 && waitpid(traced, &status, __WALL) == traced;) {
        if (WIFSTOPPED(status))
            endTracing();
        else
            traced = -1;
    }
    if (!reaped)
        waitpid(pid, &wstatus, 0);
    result.groupEmptyAtEnd = kill(-pid, 0) != 0 && errno == ESRCH;
    // Before the full standard error goes: what the run left stuck on it
    // must have ended with the run.
    result.groupEnded = groupEnds(pid, 5);
    if (unread >= 0)
        close(unread);

    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (outToFile)
        result.out = readFile(outPath);
    result.out.erase(0, std::min(filler, result.out.size()));
    result.err.erase(0, std::min(errFiller, result.err.size()));
    return result;
}

pid_t startProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logPath)
{
    ExecArgs exec(program, args, env);
    const int in = openNull();
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = spawn(program, exec, {in, log, log}, [] {});
    close(in);
    close(log);
    return pid;
}

pid_t startOnTerminal(const std::string &program, const std::vector<std::string> &args,
                      const std::vector<std::string> &env, int &master)
{
    ExecArgs exec(program, args, env);
    int follower = -1;
    master = openTerminal(follower);
    const std::string name = ptsname(master);
    close(follower);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A session leader without a terminal takes the first it opens.
        setsid();
        const int terminal = open(name.c_str(), O_RDWR);
        if (terminal < 0)
            _exit(126);
        for (int fd = 0; fd < 3; ++fd)
            dup2(terminal, fd);
        if (terminal > 2)
            close(terminal);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    return pid;
}
