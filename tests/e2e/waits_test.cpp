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

// Standard error is a socket that keeps each write a message: the notice
// must come in one write, as a line shared with other writers stays whole
// only then, and not before the time it names.
TEST_P(StuckCall, KilledRunKeepsTheReportSoFarAndSaysWhatItWaitsFor)
{
    const WaitRow &row = GetParam();
    std::string log;
    const RunResult run =
        runOverBase(row.scenario, row.args, log, {.err = StderrTo::seqpacket, .signalOnStderrLine = row.signal});
    EXPECT_EQ(run.status, 128 + row.signal);
    EXPECT_EQ(run.out, reportThrough(row.lastLine));
    const std::string notice = "alreport: " + std::string(row.waitingFor) + noticeEnd;
    EXPECT_EQ(run.err, notice);
    ASSERT_FALSE(run.errMessages.empty());
    EXPECT_EQ(run.errMessages[0], notice) << "the notice came in more than one write";
    EXPECT_GE(run.firstErrLineSeconds, 5.0) << "the notice came before its time";
    EXPECT_TRUE(run.groupEnded) << "the watch outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, StuckCall, ::testing::ValuesIn(waitRows), rowName<WaitRow>);

// The library may still answer: PulseAudio's own timeout ends in the next
// output, and the report completes.
TEST(SlowCall, AnswerAfterEightSecondsGivesTheWholeReportAndOneNotice)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = 8", {}, log);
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
    {"OpenAnsweringAfterTwoSeconds", "block alcOpenDevice = 2"},
    {"SlowCallOutsideAnyWait", "block alcGetString ALC_EXTENSIONS = 8"},
};

class QuietCall : public ::testing::TestWithParam<QuietRow> {};

TEST_P(QuietCall, WholeReportAndNothingOnStandardError)
{
    std::string log;
    const RunResult run = runOverBase(GetParam().scenario, {}, log);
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
    const RunResult run = runOverBase("block alcOpenDevice = 8", {}, log,
                                      {.out = StdoutTo::pipe, .err = StderrTo::fullPipe, .timeoutSeconds = 30});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.outEnded) << "standard output was still open when the run had ended";
    EXPECT_EQ(run.out, completeReport());
}

// The same notice stuck when the run is killed in its wait (here by the
// alarm after 8 seconds): the watcher, still trying to write, must neither
// hold the report's pipe open nor outlive the run.
TEST(FullStandardError, RunKilledInItsWaitStillEndsTheReport)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = forever", {}, log,
                                      {.out = StdoutTo::pipe, .err = StderrTo::fullPipe, .timeoutSeconds = 8});
    EXPECT_EQ(run.status, 128 + SIGALRM);
    EXPECT_TRUE(run.outEnded) << "standard output was still open when the run had ended";
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
    EXPECT_TRUE(run.groupEnded) << "the watcher outlived the run";
}

// A run started without standard output or standard error: the watch's
// socket must not take the stream's number, nor may the library's files and
// sockets. Without standard output the report cannot be written, which is no
// success; without standard error the report is whole.
struct ClosedStreamRow : NamedRow {
    const char *scenario;
    StdoutTo out;
    StderrTo err;
    int status;
    bool wholeReport;
};

const std::string writeError = "alreport: write error on standard output: Bad file descriptor\n";
const std::string openNotice = "alreport: opening the default device" + noticeEnd;

const ClosedStreamRow closedStreamRows[] = {
    {"NoStandardOutput", "", StdoutTo::closed, StderrTo::pipe, 1, false},
    {"NoStandardOutputAndAStuckCall", "block alcOpenDevice = 8", StdoutTo::closed, StderrTo::pipe, 1, false},
    {"NoStandardError", "", StdoutTo::file, StderrTo::closed, 0, true},
    {"NoStandardErrorAndAStuckCall", "block alcOpenDevice = 8", StdoutTo::file, StderrTo::closed, 0, true},
};

class ClosedStream : public ::testing::TestWithParam<ClosedStreamRow> {};

TEST_P(ClosedStream, TheStreamStaysClosedAndTheRunSaysSo)
{
    const ClosedStreamRow &row = GetParam();
    std::string log;
    const RunResult run = runOverBase(row.scenario, {}, log, {.out = row.out, .err = row.err});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.wholeReport ? completeReport() : "");
    if (row.err == StderrTo::pipe) {
        const bool stuck = *row.scenario != '\0';
        EXPECT_EQ(run.err, (stuck ? openNotice : "") + writeError);
    }
    EXPECT_TRUE(run.groupEnded);
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Waits, ClosedStream, ::testing::ValuesIn(closedStreamRows), rowName<ClosedStreamRow>);

} // namespace
