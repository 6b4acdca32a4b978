#pragma once

#include <string>
#include <vector>

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or 128 + signal number
};

struct RunOptions {
    std::string argv0;       // argv[0]; the program's path when empty
    bool failWrites = false; // every write to a file fails (file size limit 0)
    bool closedPipe = false; // standard output is a pipe nobody reads
    bool ignoreSigpipe = false;
};

// Runs `program` with exactly `args` after argv[0] (empty strings kept), the
// current environment plus `env` ("NAME=value"), stdin from /dev/null.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const RunOptions &options = {});

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// A fresh empty folder under the system's temporary folder.
std::string makeTempDir();
