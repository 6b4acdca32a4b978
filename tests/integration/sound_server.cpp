// SPDX-License-Identifier: MIT
#include "integration/sound_server.h"

#include "support/processes.h"

#include <csignal>
#include <sys/stat.h>
#include <system_error>

// Prepares paths and files only; `server` stays -1 until a test starts one. `env()` relies on the
// values set here, so this must run first.
void SoundServer::SetUp()
{
    isolated = isolatedLibraryEnv(root);
    home = root + "/home";
    runtime = root + "/run";
    // The runtime directory has to be private to its owner, hence 0700.
    mkdir(runtime.c_str(), 0700);
    writeFile(root + "/client.conf", "autospawn = no\n");
}

void SoundServer::TearDown()
{
    // The server goes first, so it can't write into the folder while that is being removed.
    stopServer(server);
    const std::error_code error = folder.remove();
    EXPECT_FALSE(error) << error.message();
}

std::vector<std::string> SoundServer::env() const
{
    std::vector<std::string> e = isolated;
    e.insert(e.end(), {"XDG_RUNTIME_DIR=" + runtime, "PULSE_SERVER=unix:" + runtime + "/pulse/native",
                       "PULSE_CLIENTCONFIG=" + root + "/client.conf"});
    return e;
}

RunResult SoundServer::report(const std::string &drivers, const std::vector<std::string> &args,
                              const RunOptions &options) const
{
    // `env()` is virtual, so a derived fixture's additions reach alreport too.
    std::vector<std::string> e = env();
    e.push_back("ALSOFT_DRIVERS=" + drivers);
    return runProgram(ALREPORT_BINARY, args, e, options);
}

std::string SoundServer::need(const std::string &tool, const std::string &package)
{
    const std::string path = findTool(tool);
    // The first missing tool is kept: if two are absent, the skip names the earlier one.
    if (path.empty() && missing.empty())
        missing = missingToolReason(tool, package);
    return path;
}

void expectInterruptedWhileListing(const RunResult &run)
{
    // SIGINT is 2, so 130.
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.out, "Available playback devices:\n");
    EXPECT_TRUE(run.err.starts_with("alreport: listing the playback devices: ")) << run.err;
    EXPECT_NE(run.err.find("sound server"), std::string::npos) << run.err;
    // The first newline must also be the last character.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}
