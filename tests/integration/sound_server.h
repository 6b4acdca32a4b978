// SPDX-License-Identifier: MIT
#pragma once

// What every sound-server test shares. None needs sound hardware. Each test
// starts its own server in a folder of its own, waits until the server
// answers, and stops it by process id in TearDown, which runs after a failed
// assertion too. Expected names come from the server's own view and from
// the report's own lists, not from one release's spelling.

#include "support/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

class SoundServer : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // What every process of the test sees: the library configured by
    // nothing of the machine's, and clients that never start a server.
    virtual std::vector<std::string> env() const;

    // alreport on the library output `drivers`, in the server's environment.
    RunResult report(const std::string &drivers, const std::vector<std::string> &args = {},
                     const RunOptions &options = {.timeoutSeconds = 60}) const;

    // JACK's dummy driver, a server that needs no sound card, by `name`,
    // with `env`, once it answers. jackd keeps its registry and sockets in
    // /dev/shm and leaves the registry behind: a private /dev/shm in a
    // mount namespace of the test's own keeps the machine's untouched and
    // lets nothing outlive the test. Skips the test where it cannot.
    void startJack(const std::string &name, const std::vector<std::string> &env, pid_t &jack);

    // The tool's full path; when it is missing, `missing` says which
    // package to install, for the test's skip.
    std::string need(const std::string &tool, const std::string &package);

    const TempDir folder;
    const std::string root = folder.path;
    std::string home, runtime, missing;
    std::vector<std::string> isolated;
    pid_t server = -1;
};

// A run on a stopped server, interrupted by the user once alreport has said
// what it waits for: the library is still listing the playback devices.
void expectInterruptedWhileListing(const RunResult &run);
