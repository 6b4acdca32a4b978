// SPDX-License-Identifier: MIT
// A sound server that does not answer holds the library inside one call.
// The report printed so far must already be in the file when the user gives
// up, however the run is ended, and after 5 seconds one line on standard
// error says what alreport is waiting for. A call that answers late ends in
// the whole report, the same as ever.

#include "e2e/fake_run.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string noticeEnd =
    ": no answer from the library for 5 seconds; a sound server may not be answering (still waiting)\n";

std::string completeReport()
{
    return readFile(GOLDEN_DIR "/complete.txt");
}

// The complete report up to and including the first line equal to `line`.
std::string reportThrough(const std::string &line)
{
    const std::string all = completeReport();
    const std::size_t at = ("\n" + all).find("\n" + line + "\n");
    return at == std::string::npos ? "line not in the report: " + line : all.substr(0, at + line.size() + 1);
}

struct WaitRow {
    const char *name;
    const char *scenario;
    std::vector<std::string> args;
    int signal;           // how the user gives up
    const char *lastLine; // the last line printed before the call
    const char *waitingFor;
};

// Failure messages name the row, not its bytes.
void PrintTo(const WaitRow &row, std::ostream *out)
{
    *out << row.name;
}

const WaitRow waitRows[] = {
    {"FirstDeviceQuery",
     "block alcIsExtensionPresent \"ALC_ENUMERATE_ALL_EXT\" = forever",
     {},
     SIGINT,
     "Available playback devices:",
     "listing the playback devices"},
    {"CaptureQuery",
     "block alcGetString ALC_CAPTURE_DEVICE_SPECIFIER = forever",
     {},
     SIGTERM,
     "Available capture devices:",
     "listing the capture devices"},
    {"OpenDefault", "block alcOpenDevice = forever", {}, SIGKILL, "ALC version: 1.1", "opening the default device"},
    {"OpenNamed",
     "block alcOpenDevice = forever",
     {"No Output"},
     SIGINT,
     "ALC version: 1.1",
     "opening the device \"No Output\""},
    {"ContextCreation", "block alcCreateContext = forever", {}, SIGTERM, "    Built-In 48000hz", "creating a context"},
};

class StuckCall : public ::testing::TestWithParam<WaitRow> {};

TEST_P(StuckCall, KilledRunKeepsTheReportSoFarAndSaysWhatItWaitsFor)
{
    const WaitRow &row = GetParam();
    std::string log;
    const RunResult run =
        runOverBase(row.scenario, row.args, log, {.timeoutSeconds = 60, .signalOnStderrLine = row.signal});
    EXPECT_EQ(run.status, 128 + row.signal);
    EXPECT_EQ(run.out, reportThrough(row.lastLine));
    EXPECT_EQ(run.err, "alreport: " + std::string(row.waitingFor) + noticeEnd);
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckCall, ::testing::ValuesIn(waitRows), rowName<WaitRow>);

// The library may still answer: PulseAudio's own timeout ends in the next
// output, and the report completes.
TEST(SlowCall, AnswerAfterSixSecondsGivesTheWholeReportAndOneNotice)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = 6", {}, log, {.timeoutSeconds = 60});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, "alreport: opening the default device" + noticeEnd);
    checkReleaseRules(log);
}

} // namespace
