// SPDX-License-Identifier: MIT
#include "e2e/fake_run.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Runs the program under test against a scripted audio library and judges what it did. A scenario
// goes in as a file named in the environment, the program runs, and the library's call log comes
// back as text beside the run result. The report helpers cut expected output from a stored report,
// and the release check replays the log line by line, tracking open devices and contexts by the
// handle text printed in each call.
RunResult runWithScenario(const std::string &scenarioPath, const std::vector<std::string> &args, std::string &log,
                          const RunOptions &options)
{
    const TempDir dir;
    const std::string logPath = dir.path + "/calls";
    const RunResult run = runProgram(
        ALREPORT_BINARY, args,
        {"LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR, "FAKE_OPENAL_SCENARIO=" + scenarioPath, "FAKE_OPENAL_LOG=" + logPath},
        options);
    log = readFile(logPath);
    return run;
}

RunResult runOverBase(const std::string &lines, const std::vector<std::string> &args, std::string &log,
                      const RunOptions &options)
{
    const TempDir dir;
    const std::string path = dir.path + "/case.scenario";
    // The include comes first so that the caller's lines act on top of the base; the added newline
    // ends a last line passed without one.
    writeFile(path, "include " GOLDEN_DIR "/base.inc\n" + lines + "\n");
    return runWithScenario(path, args, log, options);
}

std::string completeReport()
{
    return readFile(GOLDEN_DIR "/complete.txt");
}

std::string reportThrough(const std::string &line)
{
    const std::string all = completeReport();
    // The newline put in front lets the first line match too, and makes the match position equal
    // the line's start in the unpadded report. For "A\nB\n" and "B" the match is at 2, so 2 + 1 +
    // 1 = 4 characters are kept.
    const std::size_t at = ("\n" + all).find("\n" + line + "\n");
    return at == std::string::npos ? "line not in the report: " + line : all.substr(0, at + line.size() + 1);
}

std::string hrtfNames(int count, const std::string &prefix)
{
    const std::string n = std::to_string(count);
    return "int device ALC_NUM_HRTF_SPECIFIERS_SOFT = " + n + "\nstringi device ALC_HRTF_SPECIFIER_SOFT = numbered " +
           n + " \"" + prefix + "\"\n";
}

void expectWholeReport(const RunResult &run, const std::string &whole, const std::string &log)
{
    EXPECT_EQ(run.out.size(), whole.size());
    EXPECT_TRUE(run.out == whole) << "not the report";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    checkReleaseRules(log);
}

namespace {

// What a logged call got first: the text between its opening parenthesis
// and the first comma or closing parenthesis (a device or context handle).
std::string firstArgument(const std::string &line)
{
    // A line with no parenthesis comes back whole: open is npos, so the start wraps to 0 and the
    // length to npos.
    const std::size_t open = line.find('(');
    const std::size_t end = line.find_first_of(",)", open);
    return line.substr(open + 1, end - open - 1);
}

// What a logged call returned: the text after its last " = ".
std::string result(const std::string &line)
{
    const std::size_t at = line.rfind(" = ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

} // namespace

void checkReleaseRules(const std::string &log)
{
    // 0 means open, 1 closed once; a handle with no entry was never opened.
    std::map<std::string, int> closes;   // device -> times closed
    std::map<std::string, int> destroys; // context -> times destroyed
    std::map<std::string, std::string> deviceOf;
    std::string current = "null";
    std::istringstream lines(log);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        SCOPED_TRACE("call " + std::to_string(number) + ": " + line);
        EXPECT_EQ(line.find("[no current context]"), std::string::npos) << "context-level call with no context";
        const std::string function = line.substr(0, line.find('('));
        const std::string handle = firstArgument(line);
        // The count test comes first because operator[] alone would insert an entry, and the
        // never-opened check below would then pass.
        if (handle.rfind("dev", 0) == 0 && closes.count(handle) && closes[handle] > 0)
            ADD_FAILURE() << "call on a closed device";
        if (function == "alcOpenDevice" && result(line) != "null") {
            closes[result(line)] = 0;
        } else if (function == "alcCloseDevice") {
            EXPECT_EQ(closes.count(handle), 1u) << "closing a device never opened";
            ++closes[handle];
            // Contexts are checked at the moment of closing, since the final counts cannot show
            // order.
            for (const auto &[context, times] : destroys) {
                if (deviceOf[context] == handle) {
                    EXPECT_EQ(times, 1) << "device closed before its context " << context << " was destroyed";
                }
            }
        } else if (function == "alcCreateContext" && result(line) != "null") {
            destroys[result(line)] = 0;
            deviceOf[result(line)] = handle;
        } else if (function == "alcMakeContextCurrent" && result(line) == "true") {
            // A failed switch leaves the previous context current.
            current = handle;
        } else if (function == "alcDestroyContext") {
            EXPECT_EQ(destroys.count(handle), 1u) << "destroying a context never created";
            EXPECT_NE(current, handle) << "context destroyed while current";
            ++destroys[handle];
        }
    }
    // A handle never released is still at 0 here, so leaks fail as double releases do.
    for (const auto &[device, times] : closes)
        EXPECT_EQ(times, 1) << device << " closed " << times << " times";
    for (const auto &[context, times] : destroys)
        EXPECT_EQ(times, 1) << context << " destroyed " << times << " times";
}
