// SPDX-License-Identifier: MIT
// JACK's dummy driver, a server that needs no sound card.

#include "integration/sound_server.h"
#include "support/processes.h"
#include "support/report_shape.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// jackd keeps its registry and sockets in /dev/shm and leaves the registry
// behind; a private /dev/shm in a mount namespace of this test's own keeps
// the machine's untouched and lets nothing outlive the test.
class JACK : public SoundServer {
  protected:
    void SetUp() override
    {
        SoundServer::SetUp();
        const std::string jackd = need("jackd", "jackd2");
        const std::string jackWait = need("jack_wait", "jackd2 (jack-example-tools where the release has it)");
        if (!missing.empty())
            GTEST_SKIP() << missing;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0)
            GTEST_SKIP() << (geteuid() == 0 ? "" : "needs root: ")
                         << "cannot give JACK a private /dev/shm: " << std::strerror(errno);
        server = startProgram(jackd, {"--no-realtime", "-n", jackName, "-d", "dummy", "-r", "48000", "-p", "256"},
                              env(), root + "/server.log");
        ASSERT_TRUE(waitUntilReady(
            server,
            [&] {
                return runProgram(jackWait, {"-s", jackName, "-c"}, env(), {.timeoutSeconds = 30}).out == "running\n";
            }))
            << "JACK did not start:\n"
            << readFile(root + "/server.log");
    }

    std::vector<std::string> env() const override
    {
        std::vector<std::string> e = SoundServer::env();
        e.push_back("JACK_DEFAULT_SERVER=" + jackName);
        return e;
    }

    const std::string jackName = "alreport-test";
};

TEST_F(JACK, DummyDriverGivesACompleteReport)
{
    expectCompleteReport(report("jack"));
}

// A stopped JACK server holds the library inside its first query for good.
TEST_F(JACK, StoppedServerIsNamedAndTheReportSoFarKept)
{
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    const RunResult run = report("jack", {}, {.timeoutSeconds = 60, .signalOnStderrLine = SIGINT});
    kill(server, SIGCONT);
    expectInterruptedWhileListing(run);
}

} // namespace
