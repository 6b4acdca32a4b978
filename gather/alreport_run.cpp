// SPDX-License-Identifier: MIT
// alreport's own run in this session: the alreport beside this command, not
// whichever one PATH finds, so that the report is of the same build. The
// library logs at level 3 on its standard error; both streams are read
// until they end or the run's limit, when its process group is ended and
// what it printed is kept.
#include "gather/gather.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

long long nowMs()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string besideThisCommand(const char *name)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return name;
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + name;
}

// This session's environment, with the library logging at level 3 on
// standard error, where the run reads it.
std::vector<std::string> runEnvironment()
{
    std::vector<std::string> entries;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("ALSOFT_LOGLEVEL=") && !text.starts_with("ALSOFT_LOGFILE="))
            entries.push_back(text);
    }
    entries.emplace_back("ALSOFT_LOGLEVEL=3");
    return entries;
}

} // namespace

AlreportRun runAlreport()
{
    AlreportRun run;
    run.path = besideThisCommand("alreport");
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        return run;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        run.startError = std::strerror(errno);
        close(out[0]);
        close(out[1]);
        return run;
    }
    std::vector<std::string> entries = runEnvironment();
    std::vector<char *> envp;
    envp.reserve(entries.size() + 1);
    for (std::string &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string argv0 = run.path;
    char *argv[] = {argv0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, to end with whatever it started (its watch), and
    // the signals as a shell would give it.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, run.path.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        run.startError = std::strerror(spawned);
        close(out[0]);
        close(err[0]);
        return run;
    }

    const long long deadline = nowMs() + alreportLimitMs;
    pollfd reads[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&run.report, &run.log};
    int open = 2;
    while (open > 0) {
        const long long left = deadline - nowMs();
        if (left <= 0) {
            run.cutShort = true;
            break;
        }
        const int ready = poll(reads, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (reads[i].fd < 0 || reads[i].revents == 0)
                continue;
            char chunk[16384];
            const ssize_t got = read(reads[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                into[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(reads[i].fd);
                reads[i].fd = -1;
                --open;
            }
        }
    }
    // Its streams ended, but it may not have: the wait for its end counts
    // against the same limit.
    int status = 0;
    pid_t reaped = 0;
    while (!run.cutShort && (reaped = waitpid(pid, &status, WNOHANG)) == 0) {
        if (nowMs() >= deadline) {
            run.cutShort = true;
            break;
        }
        poll(nullptr, 0, 5);
    }
    if (run.cutShort) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        reaped = pid;
    }
    for (const pollfd &read : reads)
        if (read.fd >= 0)
            close(read.fd);
    if (reaped == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> logLines(const std::string &log, const char (*patterns)[16])
{
    std::vector<std::string> lines;
    forEachPiece(log, '\n', [&](const std::string &line) {
        for (const char(*pattern)[16] = patterns; (*pattern)[0] != '\0'; ++pattern)
            if (line.find(*pattern) != std::string::npos) {
                lines.push_back(line);
                break;
            }
    });
    return lines;
}

std::string reportRelease(const std::string &report)
{
    constexpr char mark[] = "\nOpenAL version string: ";
    const std::size_t line = report.find(mark);
    if (line == std::string::npos)
        return "";
    const std::size_t end = report.find('\n', line + 1);
    const std::string version = report.substr(line + sizeof mark - 1, end - (line + sizeof mark - 1));
    constexpr char soft[] = "ALSOFT ";
    const std::size_t at = version.find(soft);
    return at == std::string::npos ? "" : version.substr(at + sizeof soft - 1);
}
