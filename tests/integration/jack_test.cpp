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

class JACK : public SoundServer {
  protected:
    void SetUp() override
    {
        SoundServer::SetUp();
        startJack(jackName, env(), server);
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
