// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

// Process control for the servers a test starts itself; each takes the
// process id that the test's own startProgram returned, and nothing else.

// Asks the process to stop (SIGTERM, after SIGCONT for one a test stopped),
// kills it after 10 seconds, and reaps it. `pid` is cleared, so nothing is
// sent to its number later; a process that ignored SIGTERM is a failure.
void stopServer(pid_t &pid);

// Why a test cannot run without `tool`, from `package`: the line in which
// scripts/deps says that make test keeps the package off this machine, to
// leave its sound stack as it is, or else what to install. The test's
// build names PROJECT_SOURCE_DIR.
std::string missingToolReason(const std::string &tool, const std::string &package);

// Fails the test that calls it, run by ctest without the label servers:
// each test that starts a sound server carries it, so that `ctest -L
// servers` runs them all. ctest gives each test its labels, joined by
// commas, in ALREPORT_TEST_LABELS.
void expectServersLabel();

// Polls `ready` until it holds, the process ends, or 30 seconds pass. A
// process that ended is reaped here, and `pid` cleared.
bool waitUntilReady(pid_t &pid, const std::function<bool()> &ready);
