// SPDX-License-Identifier: MIT
#include "support/runner.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

std::string readFile(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    std::string content;
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    std::fclose(file);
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
    // "NAME=value" replaces NAME; a bare "NAME" removes it.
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
    for (const std::string &change : env)
        if (change.find('=') != std::string::npos)
            envStrings.push_back(change);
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

std::string makeTempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/alreport-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::vector<std::string> isolatedLibraryEnv(const std::string &configFile, const std::string &home,
                                            const std::string &empty)
{
    return {"ALSOFT_CONF=" + configFile,
            "HOME=" + home,
            "XDG_CONFIG_HOME=" + home,
            "XDG_CONFIG_DIRS=" + empty,
            "XDG_DATA_HOME=" + home,
            "XDG_DATA_DIRS=" + empty,
            "ALSOFT_DRIVERS",
            "ALSOFT_LOGLEVEL",
            "ALSOFT_LOGFILE"};
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const RunOptions &options)
{
    const std::string dir = makeTempDir();
    const std::string outPath = dir + "/stdout";

    ExecArgs exec(options.argv0.empty() ? program : options.argv0, args, env);

    // Standard error is a pipe, so it stays writable when file writes are
    // made to fail.
    int errPipe[2];
    int outPipe[2] = {-1, -1};
    if (pipe(errPipe) != 0 || (options.closedPipe && pipe(outPipe) != 0))
        throw std::runtime_error("pipe failed");
    if (options.closedPipe)
        close(outPipe[0]); // the reader is gone before the first write
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = options.closedPipe ? outPipe[1] : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(errPipe[1], 2);
        close(errPipe[0]);
        signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        if (options.failWrites) {
            // Past the limit a write fails with EFBIG; the signal that would
            // otherwise end the process is ignored, as a full disk would be.
            const rlimit none{0, 0};
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &none);
        }
        if (options.timeoutSeconds)
            alarm(options.timeoutSeconds); // kept across exec
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    close(errPipe[1]);
    if (options.closedPipe)
        close(outPipe[1]);
    RunResult result;
    char buffer[4096];
    ssize_t got;
    bool signalled = false;
    while ((got = read(errPipe[0], buffer, sizeof buffer)) > 0) {
        result.err.append(buffer, static_cast<std::size_t>(got));
        if (options.signalOnStderrLine && !signalled && result.err.find('\n') != std::string::npos) {
            kill(pid, options.signalOnStderrLine);
            signalled = true;
        }
    }
    close(errPipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (!options.closedPipe) {
        result.out = readFile(outPath);
        std::remove(outPath.c_str());
    }
    rmdir(dir.c_str());
    return result;
}

pid_t startProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logPath)
{
    ExecArgs exec(program, args, env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), exec.argv.data(), exec.envp.data());
        _exit(127);
    }
    return pid;
}
