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

struct WaitRow : NamedRow {
    const char *scenario;
    std::vector<std::string> args;
    int signal;           // how the user gives up
    const char *lastLine; // the last line printed before the call
    const char *waitingFor;
};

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
    {"DefaultPlayback",
     "block alcGetString ALC_DEFAULT_ALL_DEVICES_SPECIFIER = forever",
     {},
     SIGTERM,
     "    Line In",
     "asking for the default playback device"},
    {"DefaultCapture",
     "block alcGetString ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER = forever",
     {},
     SIGINT,
     "Default playback device: No Output",
     "asking for the default capture device"},
    {"ContextCreation", "block alcCreateContext = forever", {}, SIGTERM, "    Built-In 48000hz", "creating a context"},
    {"Closing",
     "block alcCloseDevice = forever",
     {},
     SIGINT,
     "    Equalizer, Dedicated Dialog, Dedicated LFE",
     "closing the device"},
    // The notice is alreport's own line: a name that another program chose
    // can neither break it nor drive the terminal it reaches.
    {"NameWithControls",
     "open = any\nblock alcOpenDevice = forever",
     {"Desk\n\x1b[31mRed\x9b"},
     SIGTERM,
     "ALC version: 1.1",
     "opening the device \"Desk\\x0a\\x1b[31mRed\\x9b\""},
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

// Calls that answer within the time, or that alreport does not wait on,
// are never announced: a Bluetooth device can take seconds to open, and a
// wait that has ended must not be blamed for a slow call after it.
struct QuietRow : NamedRow {
    const char *scenario;
};

const QuietRow quietRows[] = {
    {"OpenAnsweringAfterThreeSeconds", "block alcOpenDevice = 3"},
    {"SlowCallOutsideAnyWait", "block alcGetString ALC_EXTENSIONS = 6"},
};

class QuietCall : public ::testing::TestWithParam<QuietRow> {};

TEST_P(QuietCall, WholeReportAndNothingOnStandardError)
{
    std::string log;
    const RunResult run = runOverBase(GetParam().scenario, {}, log, {.timeoutSeconds = 60});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Waits, QuietCall, ::testing::ValuesIn(quietRows), rowName<QuietRow>);

// A notice that cannot be written (standard error a full pipe that nobody
// reads) holds neither the run's end nor the report's: the run ends, and
// its reader sees the end of the report.
TEST(FullStandardError, SlowCallHoldsNeitherTheRunNorTheReport)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = 6", {}, log, {.unreadStderr = true, .timeoutSeconds = 30});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.outEnded) << "standard output was still open when the run had ended";
    EXPECT_EQ(run.out, completeReport());
}

// The same notice stuck when the run is killed in its wait (here by the
// alarm after 8 seconds): the watcher, still trying to write, must not hold
// the report's pipe open.
TEST(FullStandardError, RunKilledInItsWaitStillEndsTheReport)
{
    std::string log;
    const RunResult run =
        runOverBase("block alcOpenDevice = forever", {}, log, {.unreadStderr = true, .timeoutSeconds = 8});
    EXPECT_EQ(run.status, 128 + SIGALRM);
    EXPECT_TRUE(run.outEnded) << "standard output was still open when the run had ended";
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
}

} // namespace
