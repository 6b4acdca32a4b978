// SPDX-License-Identifier: MIT
#pragma once

#include "support/runner.h"

#include <string>
#include <vector>

// Runs alreport against the stand-in library serving `scenarioPath`; the
// library calls it made are returned in `log`, one per line.
RunResult runWithScenario(const std::string &scenarioPath, const std::vector<std::string> &args, std::string &log,
                          const RunOptions &options = {});

// The same against the realistic library of golden/base.inc, changed by the
// scenario `lines` that follow it.
RunResult runOverBase(const std::string &lines, const std::vector<std::string> &args, std::string &log,
                      const RunOptions &options = {});

// The golden report of golden/base.inc, whole, and up to and including its
// first line equal to `line`.
std::string completeReport();
std::string reportThrough(const std::string &line);

// Scenario lines for `count` HRTF names, `prefix` and a number each
// ("HRTF 0", "HRTF 1", ...): a report far larger than a pipe holds.
std::string hrtfNames(int count, const std::string &prefix = "HRTF ");

// Every byte of `whole`, in order (a large report is not printed when it
// differs), with nothing said on standard error, a clean exit, and the
// release rules kept.
void expectWholeReport(const RunResult &run, const std::string &whole, const std::string &log);

// Adds a test failure for every broken release rule in a call log: each
// device opened is closed exactly once and used no more after that; each
// context created is destroyed exactly once, while not current and before
// its device is closed; no context-level call is made without a current
// context.
void checkReleaseRules(const std::string &log);
