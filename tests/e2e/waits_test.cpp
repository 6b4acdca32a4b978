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
#include <unistd.h>
#include <vector>

namespace {

const std::string noticeEnd =
    ": no answer from the library for 5 seconds; a sound server may not be answering (still waiting)\n";
const std::string openNotice = "alreport: opening the default device" + noticeEnd;

struct WaitRow : NamedRow {
    const char *scenario;
    std::vector<std::string> args;
    int signal;           // how the user gives up
    const char *lastLine; // the last line printed before the call
    std::string waitingFor;
};

// A name longer than the notice can hold is cut, with a mark, so that the
// line keeps its own words.
const std::string longName(5000, 'a');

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
    {"ClosingAfterContextFailure",
     "context = fail\nblock alcCloseDevice = forever",
     {},
     SIGINT,
     "    Built-In 48000hz",
     "closing the device"},
    {"LongName",
     "open = any\nblock alcOpenDevice = forever",
     {longName},
     SIGTERM,
     "ALC version: 1.1",
     "opening the device \"" + std::string(2044, 'a') + "...\""},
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
    const std::string notice = "alreport: " + row.waitingFor + noticeEnd;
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
    EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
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
    // Each wait is counted from its own start.
    {"TwoWaitsOfThreeSecondsInARow", "block alcOpenDevice = 3\nblock alcCreateContext = 3"},
};

class QuietCall : public ::testing::TestWithParam<QuietRow> {};

TEST_P(QuietCall, WholeReportAndNothingOnStandardError)
{
    std::string log;
    const RunResult run = runOverBase(GetParam().scenario, {}, log);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, QuietCall, ::testing::ValuesIn(quietRows), rowName<QuietRow>);

// A run that waits on its reader waits on no library: a reader who starts
// reading 6 seconds late, long after the report has filled the pipe, gets
// the whole report and no notice.
TEST(LateReader, IsNotTakenForTheLibrary)
{
    std::string log;
    const std::string whole = runOverBase(hrtfNames(4735), {}, log).out;
    ASSERT_GT(whole.size(), 65536U);
    const RunResult run = runOverBase(hrtfNames(4735), {}, log, {.out = StdoutTo::slowReader, .lateReadSeconds = 6});
    expectWholeReport(run, whole, log);
}

// A run stopped inside a call that takes a few seconds of its own waited
// on the user, not on the library: no notice, and the whole report once it
// goes on. Stopped by SIGSTOP, alone or with its whole process group (as
// Ctrl-Z stops it, the watcher with it), also for 900 ms of every second,
// where each stop is shorter than a second; or held by a debugger.
struct StopRow : NamedRow {
    const char *scenario;
    double stopSeconds;
    bool group;
    bool tracer;
    double everySeconds;
};

const StopRow stopRows[] = {
    {"RunAloneSevenSeconds", "block alcOpenDevice = 2", 7, false, false, 0},
    {"GroupSevenSeconds", "block alcOpenDevice = 2", 7, true, false, 0},
    {"GroupNineTenthsOfEachSecond", "block alcOpenDevice = 12", 0.9, true, false, 1},
    {"DebuggerSevenSeconds", "block alcOpenDevice = 3", 7, false, true, 0},
};

class StoppedRun : public ::testing::TestWithParam<StopRow> {};

TEST_P(StoppedRun, IsNotTakenForTheLibrary)
{
    const StopRow &row = GetParam();
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    std::string log;
    const RunResult run = runOverBase(row.scenario, {}, log,
                                      {.env = {"FAKE_OPENAL_REMOVE=" + marker},
                                       .whenRemoved = marker,
                                       .stopSeconds = row.stopSeconds,
                                       .stopGroup = row.group,
                                       .stopByTracer = row.tracer,
                                       .stopEverySeconds = row.everySeconds});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, StoppedRun, ::testing::ValuesIn(stopRows), rowName<StopRow>);

// A call that never returns, in a run stopped by itself for 8 seconds of
// it: the notice still comes, once the run has waited 5 seconds of its own
// running time, also where its parent left it few descriptors (the watcher
// looks at the run through one of its own). Where there is no /proc, the
// watcher cannot tell that the run alone was stopped, and the notice comes
// during the stop.
struct StoppedStuckRow : NamedRow {
    unsigned openFiles;
    bool emptyProc;
};

const StoppedStuckRow stoppedStuckRows[] = {
    {"AnyDescriptors", 0, false},
    {"FiveDescriptors", 5, false},
#if !defined(__SANITIZE_ADDRESS__)
    // Not under AddressSanitizer, whose runtime needs /proc to start.
    {"NoProc", 0, true},
#endif
};

class StoppedStuckCall : public ::testing::TestWithParam<StoppedStuckRow> {};

TEST_P(StoppedStuckCall, IsAnnouncedAfterFiveSecondsOfRunning)
{
    const StoppedStuckRow &row = GetParam();
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    constexpr double stopSeconds = 8;
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = forever", {}, log,
                                      {.env = {"FAKE_OPENAL_REMOVE=" + marker, "ASAN_OPTIONS=detect_leaks=0"},
                                       .openFiles = row.openFiles,
                                       .emptyProc = row.emptyProc,
                                       .timeoutSeconds = 40,
                                       .signalOnStderrLine = SIGTERM,
                                       .whenRemoved = marker,
                                       .stopSeconds = stopSeconds});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no mount namespace without /proc here: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, openNotice);
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
    if (row.emptyProc) {
        EXPECT_LT(run.firstErrLineSeconds, stopSeconds) << "the notice did not come during the stop";
    } else {
        // Within a tick (a tenth of a second) of 5 seconds of running.
        EXPECT_GE(run.firstErrLineSeconds, stopSeconds + 5 - 0.2) << "time stopped was counted";
    }
    EXPECT_TRUE(run.groupEnded) << "the watcher outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, StoppedStuckCall, ::testing::ValuesIn(stoppedStuckRows), rowName<StoppedStuckRow>);

// The run's state is read past its name, which may hold anything: a name
// that reads as a stopped state is not taken for one.
TEST(ProgramName, ThatLooksLikeAStoppedStateIsNotTakenForOne)
{
    const TempDir dir;
    const std::string link = dir.path + "/a) T b";
    ASSERT_EQ(symlink(ALREPORT_BINARY, link.c_str()), 0);
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = forever", {}, log,
                                      {.execPath = link, .timeoutSeconds = 20, .signalOnStderrLine = SIGTERM});
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, openNotice);
}

// A notice due while standard error is a non-blocking pipe that is full
// waits for room, as the report does, and reaches the reader who comes
// late.
TEST(LateReadStandardError, GetsTheNotice)
{
    std::string log;
    const RunResult run =
        runOverBase("block alcOpenDevice = 8", {}, log, {.err = StderrTo::lateFullPipe, .lateReadSeconds = 7});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, openNotice);
}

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

// At the run's end its watcher is ended by its number, whatever state it is
// in, and only while that number is still the run's. One stopped before it
// could even arrange to die with the run (a debugger, a job-control stop)
// must not outlive a run that ended normally: the report's reader sees its
// end, and nothing the run started is left. One that was killed stays the
// run's until the run reaps it, also in a run started with SIGCHLD ignored,
// where the kernel would reap it at once and its number could go to another
// process: the signal then reaches the run's own ended watcher, never a
// number the kernel has given back.
TEST(WatcherAtTheEnd, IsEndedWhileItIsTheRunsAndNeverOutlivesIt)
{
    const struct {
        const char *scenario;
        bool ignoreSigchld;
        const char *signalled;
    } rows[] = {
        {"helpers = stopped", false, "SIGKILL helper\n"},
        {"helpers = stopped\nblock alcOpenDevice = 2", false, "SIGKILL helper\n"},
        {"helpers = killed\nblock alcOpenDevice = 2", false, "SIGKILL helper\n"},
        {"helpers = killed\nblock alcOpenDevice = 2", true, "SIGKILL helper\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.scenario) + (row.ignoreSigchld ? ", SIGCHLD ignored" : ""));
        const TempDir dir;
        const std::string signalsPath = dir.path + "/signals";
        std::string log;
        const RunResult run = runOverBase(row.scenario, {}, log,
                                          {.env = {"FAKE_OPENAL_HELPER_SIGNALS=" + signalsPath},
                                           .out = StdoutTo::pipe,
                                           .ignoreSigchld = row.ignoreSigchld,
                                           .timeoutSeconds = 30});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, completeReport());
        EXPECT_EQ(readFile(signalsPath), row.signalled);
        EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
    }
}

// The notice takes the form of the screen it reaches: standard error on a
// terminal whose locale is not UTF-8, whatever standard output is.
TEST(NoticeOnATerminal, TakesTheFormOfStandardError)
{
    std::string log;
    const RunResult run =
        runOverBase("open = any\nblock alcOpenDevice = forever",
                    {"K\xc3\xbc"
                     "che"},
                    log, {.env = {"LC_ALL=C"}, .err = StderrTo::terminal, .signalOnStderrLine = SIGTERM});
    EXPECT_EQ(run.err, "alreport: opening the device \"K\\xc3\\xbcche\"" + noticeEnd);
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
}

// A run started without a standard stream: the watch's socket must not take
// the stream's number, nor may the library's files and sockets, also where
// there is no /dev/null. Without standard output the report cannot be
// written, which is no success; without standard error or input the report
// is whole. While a call is stuck, the stand-in library says what each
// standard stream is.
struct ClosedStreamRow : NamedRow {
    const char *scenario;
    StdoutTo out;
    StderrTo err;
    bool closedStdin;
    bool emptyDev;
    int status;
    bool wholeReport;
};

const std::string writeError = "alreport: write error on standard output: Bad file descriptor\n";
const std::string listNotice = "alreport: listing the playback devices" + noticeEnd;

const ClosedStreamRow closedStreamRows[] = {
    {"NoStandardOutput", "", StdoutTo::closed, StderrTo::pipe, false, false, 1, false},
    {"NoStandardOutputAndAStuckCall", "block alcGetString ALC_ALL_DEVICES_SPECIFIER = 6", StdoutTo::closed,
     StderrTo::pipe, false, false, 1, false},
    {"NoStandardOutputNorDevNull", "block alcGetString ALC_ALL_DEVICES_SPECIFIER = 6", StdoutTo::closed, StderrTo::pipe,
     false, true, 1, false},
    {"NoStandardError", "", StdoutTo::file, StderrTo::closed, false, false, 0, true},
    {"NoStandardErrorAndAStuckCall", "block alcOpenDevice = 6", StdoutTo::file, StderrTo::closed, false, false, 0,
     true},
    {"NoStandardErrorNorDevNull", "block alcOpenDevice = 6", StdoutTo::file, StderrTo::closed, false, true, 0, true},
    {"NoStandardInputAndAStuckCall", "block alcOpenDevice = 6", StdoutTo::file, StderrTo::pipe, true, false, 0, true},
};

class ClosedStream : public ::testing::TestWithParam<ClosedStreamRow> {};

TEST_P(ClosedStream, TheStreamStaysClosedAndTheRunSaysSo)
{
    const ClosedStreamRow &row = GetParam();
    const TempDir dir;
    const std::string streamsPath = dir.path + "/streams";
    std::string log;
    const RunResult run = runOverBase(row.scenario, {}, log,
                                      {.env = {"FAKE_OPENAL_STREAMS=" + streamsPath},
                                       .out = row.out,
                                       .err = row.err,
                                       .closedStdin = row.closedStdin,
                                       .emptyDev = row.emptyDev});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no mount namespace without /dev/null here: " << run.err;
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.wholeReport ? completeReport() : "");
    // Without standard output the report is lost at its first write, before
    // the library is asked anything: a stuck call is never reached.
    const bool stuck = *row.scenario != '\0' && row.out != StdoutTo::closed;
    if (row.out == StdoutTo::closed) {
        EXPECT_EQ(log, "");
    }
    if (row.err == StderrTo::pipe) {
        const std::string notice = row.out == StdoutTo::closed ? listNotice : openNotice;
        EXPECT_EQ(run.err, (stuck ? notice : "") + (row.wholeReport ? "" : writeError));
    }
    if (stuck) {
        // Each closed stream is held by a pipe that has no writer; no stream
        // is a socket, as none was given one.
        const std::string streams = readFile(streamsPath);
        const bool closed[] = {row.closedStdin, row.out == StdoutTo::closed, row.err == StderrTo::closed};
        for (int fd = 0; fd <= 2; ++fd) {
            const std::string start = std::to_string(fd) + " ";
            const std::size_t at = streams.find(start);
            ASSERT_NE(at, std::string::npos) << streams;
            const std::string target = streams.substr(at + start.size(), streams.find('\n', at) - at - start.size());
            EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << "fd " << fd << " is " << target;
            if (closed[fd]) {
                EXPECT_EQ(target.rfind("pipe:", 0), 0U) << "fd " << fd << " is " << target;
            }
        }
    }
    EXPECT_TRUE(run.groupEnded);
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Waits, ClosedStream, ::testing::ValuesIn(closedStreamRows), rowName<ClosedStreamRow>);

} // namespace
