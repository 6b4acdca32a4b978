// SPDX-License-Identifier: MIT
#include "integration/sound_server.h"

#include "support/processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// A derived fixture's SetUp has to run this first: env() copies `isolated` and builds its paths
// from `runtime`, both still empty until then.
void SoundServer::SetUp()
{
    isolated = isolatedLibraryEnv(root);
    home = root + "/home";
    runtime = root + "/run";
    // The XDG convention wants the runtime directory open to its owner alone, hence 0700.
    mkdir(runtime.c_str(), 0700);
    writeFile(root + "/client.conf", "autospawn = no\n");
}

void SoundServer::TearDown()
{
    // The server goes first, so that it cannot write into the folder while it is being removed.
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
    std::vector<std::string> e = env();
    e.push_back("ALSOFT_DRIVERS=" + drivers);
    return runProgram(ALREPORT_BINARY, args, e, options);
}

// GTEST_SKIP returns from this function only, so a caller must check for the skip before going on.
// `jack` is set before the wait, which leaves the caller a process to stop.
void SoundServer::startJack(const std::string &name, const std::vector<std::string> &env, pid_t &jack)
{
    const std::string jackd = need("jackd", "jackd2");
    const std::string jackWait = need("jack_wait", "jackd2 (jack-example-tools where the release has it)");
    if (!missing.empty())
        GTEST_SKIP() << missing;
    expectServersLabel();
    // Order matters: private propagation keeps the tmpfs mount from reaching the machine's own
    // namespace, and jackd and jack_wait, started later, inherit the result.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
        GTEST_SKIP() << (geteuid() == 0 ? "" : "needs root: ")
                     << "cannot give JACK a private /dev/shm: " << std::strerror(errno);
    const std::string log = root + "/jack.log";
    jack = startProgram(jackd, {"--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, env, log);
    const auto answers = [&] {
        return runProgram(jackWait, {"-s", name, "-c"}, env, {.timeoutSeconds = 30}).out == "running\n";
    };
    EXPECT_TRUE(waitUntilReady(jack, answers)) << "JACK did not start:\n" << readFile(log);
}

std::string SoundServer::need(const std::string &tool, const std::string &package)
{
    const std::string path = findTool(tool);
    // Only the first missing tool is recorded; later calls leave its reason in place.
    if (path.empty() && missing.empty())
        missing = missingToolReason(tool, package);
    return path;
}

void expectInterruptedWhileListing(const RunResult &run)
{
    // The shell's convention for death by a signal: 128 + 2 = 130 for SIGINT.
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.out, "Available playback devices:\n");
    EXPECT_TRUE(run.err.starts_with("alreport: listing the playback devices: ")) << run.err;
    EXPECT_NE(run.err.find("sound server"), std::string::npos) << run.err;
    // The first newline must also be the last character.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}
