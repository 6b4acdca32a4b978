// SPDX-License-Identifier: MIT
#pragma once

#include "support/runner.h"

#include <string>
#include <vector>

// Reading a report whose exact text depends on the library release: its
// lists and lines, and the shape every complete report has.

// The indented lines under `heading`, without the indent, up to the next
// unindented line.
std::vector<std::string> listUnder(const std::string &out, const std::string &heading);

// The rest of the line that starts with `prefix`.
std::string lineAfter(const std::string &out, const std::string &prefix);

// Adds a test failure unless `run` is a complete report: status 0, every
// section in order, no error line, no missing text, no failure marker
// after the device block. The device block's heading names the default
// playback device, which is one of the listed ones, unless `device` names
// another.
void expectCompleteReport(const RunResult &run, const std::string &device = {});
