// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or 128 + signal number
    bool outEnded = true; // with unreadStderr: standard output reached its end in time
};

struct RunOptions {
    std::string argv0 = {};  // argv[0]; the program's path when empty
    bool failWrites = false; // every write to a file fails (file size limit 0)
    bool closedPipe = false; // standard output is a pipe nobody reads
    bool terminal = false;   // standard output is a pseudo-terminal; `out` holds the bytes it received
    // Standard error is a full pipe that nobody reads, and standard output a
    // pipe read to its end, for at most timeoutSeconds + 5 seconds.
    bool unreadStderr = false;
    bool ignoreSigpipe = false;
    unsigned timeoutSeconds = 0; // ended by SIGALRM after this long; 0: never
    int signalOnStderrLine = 0;  // sent once standard error holds a whole line
};

// Runs `program` with exactly `args` after argv[0] (empty strings kept), the
// current environment changed by `env` ("NAME=value" sets NAME, a bare
// "NAME" removes it), stdin from /dev/null. Standard output goes to a file
// unless the options say otherwise.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const RunOptions &options = {});

// Starts `program` in the background, environment as for runProgram, with
// stdin from /dev/null and stdout and stderr into `logPath`.
pid_t startProgram(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &logPath);

// The full path of `tool` in PATH, or empty.
std::string findTool(const std::string &tool);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// A fresh empty folder under the system's temporary folder.
std::string makeTempDir();

// The environment that keeps the library's own configuration and logging
// out of a test, as tests/support/isolated_library.env lists it, laid in
// `dir`: only dir/alsoft.conf (ALSOFT_CONF, made empty if missing)
// configures the library, and HOME and the XDG folders are dir/home and
// the empty dir/empty.
std::vector<std::string> isolatedLibraryEnv(const std::string &dir);
