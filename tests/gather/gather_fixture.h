// SPDX-License-Identifier: MIT
#pragma once
// What the tests of alreport-gather share: an output read back by its
// sections, and a test of the gather's own, with programs that it starts and
// stops, in a folder and environment of its own.

#include "docs/situation.h"

#include "integration/pulse_protocol.h"
#include "support/processes.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The sections of an output by their number; 0 is its top.
inline std::map<int, std::string> partsOf(const std::string &out)
{
    std::map<int, std::string> parts;
    const std::vector<std::string> lines = linesOf(out);
    int part = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size() && !lines[i].empty() && lines[i + 1] == std::string(lines[i].size(), '-') &&
            lines[i][0] >= '1' && lines[i][0] <= '6' && lines[i].compare(1, 2, ". ") == 0)
            part = lines[i][0] - '0';
        parts[part] += lines[i] + "\n";
    }
    return parts;
}

// The headings of an output, in order: each line that a line of as many
// dashes underlines.
inline std::vector<std::string> headingsOf(const std::string &out)
{
    std::vector<std::string> headings;
    const std::vector<std::string> lines = linesOf(out);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (!lines[i].empty() && lines[i + 1] == std::string(lines[i].size(), '-'))
            headings.push_back(lines[i]);
    return headings;
}

// Whether some line of `text` matches `pattern` whole.
inline bool hasLine(const std::string &text, const std::string &pattern)
{
    const std::regex line(pattern);
    for (const std::string &actual : linesOf(text))
        if (std::regex_match(actual, line))
            return true;
    return false;
}

inline void replaceAll(std::string &text, const std::string &what, const std::string &with)
{
    if (what.empty())
        return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class Gather : public PulseProtocol {
  protected:
    void TearDown() override
    {
        // What a start script started first, by the ids its children have.
        for (pid_t &program : programs) {
            if (program <= 0)
                continue;
            const std::string id = std::to_string(program);
            std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
            for (pid_t child = 0; children >> child;)
                stopServer(child);
            stopServer(program);
        }
        for (const pid_t child : unreaped)
            waitpid(child, nullptr, 0);
        PulseProtocol::TearDown();
    }

  public:
    using SoundServer::root;

    // The servers' environment, less every variable of the test's own
    // that the command would show: the machine's are none of the test's.
    std::vector<std::string> env() const override
    {
        std::vector<std::string> e;
        for (char **entry = environ; *entry; ++entry) {
            const std::string name = std::string(*entry).substr(0, std::string(*entry).find('='));
            for (const char *prefix : {"ALSOFT_", "__ALSOFT_", "PULSE_", "PIPEWIRE_", "JACK_", "XDG_", "LD_"})
                if (name.starts_with(prefix))
                    e.push_back(name);
        }
        const std::vector<std::string> own = PulseProtocol::env();
        e.insert(e.end(), own.begin(), own.end());
        return e;
    }

    RunResult gather(const std::vector<std::string> &args, const std::vector<std::string> &more = {},
                     const RunOptions &options = {.timeoutSeconds = 60}) const
    {
        std::vector<std::string> e = env();
        e.insert(e.end(), more.begin(), more.end());
        return runProgram(GATHER_BINARY, args, e, options);
    }

    // alreport over the stand-in library's complete report, for a report
    // that is the same on every machine.
    static std::vector<std::string> fakeLibrary()
    {
        return {"LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR, "FAKE_OPENAL_SCENARIO=" GOLDEN_DIR "/complete.scenario"};
    }

    // The freestanding program that maps `file` and waits, of `bits`, as
    // `path`, once it has mapped the file.
    pid_t startMapper(int bits, const std::string &path, const std::string &file,
                      const std::vector<std::string> &more = {})
    {
        const std::string mapper = bits == 32 ? MAPPER32 : MAPPER64;
        if (access(mapper.c_str(), X_OK) != 0) {
            skipReason = "no " + std::to_string(bits) + "-bit mapper: " MAPPER_MISSING;
            return -1;
        }
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(mapper, path, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> e = env();
        e.insert(e.end(), more.begin(), more.end());
        return started(startProgram(path, {file}, e, logFor(path)), path, "mapped\n");
    }

    std::string logFor(const std::string &path) const
    {
        return root + "/" + std::filesystem::path(path).filename().string() + ".log";
    }

    pid_t started(pid_t pid, const std::string &path, const std::string &says)
    {
        programs.push_back(pid);
        const std::string log = logFor(path);
        EXPECT_TRUE(waitUntilReady(programs.back(), [&] { return readFile(log).find(says) != std::string::npos; }))
            << path << " did not start:\n"
            << readFile(log);
        return programs.back();
    }

    // A process that has ended and that nobody has reaped yet: its name is
    // still in /proc, and nothing else of it.
    pid_t endedProcess(const std::string &name)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_NAME, name.c_str());
            _exit(0);
        }
        close(ready[0]);
        close(ready[1]);
        unreaped.push_back(child);
        // Until the kernel shows it as a zombie.
        const std::string status = "/proc/" + std::to_string(child) + "/status";
        pid_t watched = child;
        EXPECT_TRUE(waitUntilReady(watched, [&] { return readFile(status).find("State:\tZ") != std::string::npos; }));
        return child;
    }

    std::vector<pid_t> programs;
    std::vector<pid_t> unreaped;
    std::string skipReason;
    // The program's name, the test's own: tests that run at the same time
    // start programs too, and the names they match must not meet.
    const std::string game = "game-" + root.substr(root.size() - 6);
};

// The files and folders under `folder`, each by its path there, in order.
inline std::vector<std::string> filesUnder(const std::string &folder)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        files.push_back(std::filesystem::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// A run of the command, or of alreport alone over the real library's pulse
// output, whose home, configuration and runtime folders are the fresh
// folders `fresh`/home, `fresh`/config (where `configHome`) and `fresh`/run,
// as a user's may be before any sound client has run. `server` names the
// sound server's socket in PULSE_SERVER, or is empty.
inline RunResult runInFreshFolders(const Gather &test, bool alreportAlone, const std::string &fresh, bool configHome,
                                   const std::string &server)
{
    for (const char *folder : {"/home", "/run"})
        std::filesystem::create_directories(fresh + folder);
    std::filesystem::permissions(fresh + "/run", std::filesystem::perms::owner_all);
    std::vector<std::string> e = test.env();
    e.insert(e.end(), {"HOME=" + fresh + "/home", "XDG_RUNTIME_DIR=" + fresh + "/run",
                       server.empty() ? "PULSE_SERVER" : "PULSE_SERVER=unix:" + server});
    if (configHome) {
        std::filesystem::create_directories(fresh + "/config");
        e.push_back("XDG_CONFIG_HOME=" + fresh + "/config");
    } else {
        e.emplace_back("XDG_CONFIG_HOME");
    }
    if (alreportAlone) {
        e.emplace_back("ALSOFT_DRIVERS=pulse");
        return runProgram(ALREPORT_BINARY, {}, e, {.timeoutSeconds = 60});
    }
    const std::vector<std::string> fake = Gather::fakeLibrary();
    e.insert(e.end(), fake.begin(), fake.end());
    return runProgram(GATHER_BINARY, {}, e, {.timeoutSeconds = 60});
}

// The library this machine has, for a copy of a program's own.
inline std::string systemLibrary()
{
    return libraryPath("libopenal.so.1");
}

// Its release, as its file name says.
inline std::string systemRelease()
{
    const std::string name = std::filesystem::path(std::filesystem::canonical(systemLibrary())).filename().string();
    return name.substr(std::string("libopenal.so.").size());
}
