// SPDX-License-Identifier: MIT
// The report's one writer, seen from outside: every byte reaches the reader
// in order, whatever the output does to a write, and once a write fails the
// report is lost there: the reader has the report up to that write, the run
// asks the library nothing more but to close what it opened, and says why.

#include "e2e/fake_run.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The whole report of the base library with its HRTF lines replaced by
// `hrtfLines`, and its device named `deviceName`.
std::string completeReportWith(const std::string &hrtfLines, const std::string &deviceName = "No Output")
{
    std::string report = completeReport();
    const std::string hrtfs = "    Built-In 44100hz\n    Built-In 48000hz\n";
    report.replace(report.find(hrtfs), hrtfs.size(), hrtfLines);
    const std::string heading = "** Info for device \"No Output\" **";
    report.replace(report.find(heading), heading.size(), "** Info for device \"" + deviceName + "\" **");
    return report;
}

// The functions called in `log`, in order, one per call.
std::vector<std::string> calledFunctions(const std::string &log)
{
    std::vector<std::string> functions;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        functions.push_back(line.substr(0, line.find('(')));
    return functions;
}

const std::string longList = hrtfNames(20000);

// A reader that leaves in the middle of a long list, with the library about
// to be stuck for good creating the context: the run stops asking for names
// at the write that failed, and ends at once, by SIGPIPE as cat does, also
// where the library has blocked SIGPIPE in the run (the JACK client library
// does, once the library has tried its JACK output); or, where the run was
// started with SIGPIPE ignored, it says why and closes the device.
TEST(ReaderGone, TheLibraryIsAskedNothingMoreButToClose)
{
    std::string log;
    const std::string whole = runOverBase(longList, {}, log).out;
    for (const char *sigpipe : {"default", "blocked", "ignored"}) {
        SCOPED_TRACE(std::string("SIGPIPE ") + sigpipe);
        const bool ignore = std::string(sigpipe) == "ignored";
        const std::string blocked = std::string(sigpipe) == "blocked" ? "sigpipe = blocked\n" : "";
        const RunResult run = runOverBase(
            longList + blocked + "block alcCreateContext = forever", {}, log,
            {.out = StdoutTo::leavingReader, .outRoom = 20000, .ignoreSigpipe = ignore, .timeoutSeconds = 20});
        EXPECT_EQ(run.status, ignore ? 1 : 128 + SIGPIPE);
        EXPECT_EQ(run.err, ignore ? "alreport: write error on standard output: Broken pipe\n" : "");
        EXPECT_EQ(run.out, whole.substr(0, 20000));
        const std::vector<std::string> calls = calledFunctions(log);
        ASSERT_FALSE(calls.empty());
        std::size_t names = 0;
        for (const std::string &call : calls)
            names += call == "alcGetStringiSOFT";
        // The run can be ahead of its reader by the pipe and the writer's
        // buffer that failed to go out (16 KiB); of the names past those
        // bytes, it asks at most the one whose line found the buffer full.
        const std::size_t reach = 20000 + runnerPipeSize + 16384;
        std::size_t namesWithin = 0;
        for (std::size_t at = whole.find("    HRTF "); at != std::string::npos && at < reach;
             at = whole.find("    HRTF ", at + 1))
            ++namesWithin;
        EXPECT_LE(names, namesWithin + 1) << "names asked after the reader left";
        EXPECT_EQ(calls.back(), ignore ? "alcCloseDevice" : "alcGetStringiSOFT");
        if (ignore) {
            EXPECT_EQ(calls.at(calls.size() - 2), "alcGetStringiSOFT") << log.substr(log.size() - 300);
        }
        EXPECT_TRUE(run.groupEnded);
        // A run that SIGPIPE killed released nothing, as cat would not.
        if (ignore)
            checkReleaseRules(log);
    }
}

// An output that fails its first write (/dev/full) loses the report before
// the library is asked anything, and the reason is said even when standard
// error is a non-blocking pipe that is full at that moment and read later.
TEST(FullOutput, TheLibraryIsAskedNothingAndTheReasonWaitsForItsReader)
{
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"--help"}};
    for (const auto &args : argumentLists) {
        for (const StderrTo err : {StderrTo::pipe, StderrTo::lateFullPipe}) {
            SCOPED_TRACE(std::string(args.empty() ? "report" : "usage line") +
                         (err == StderrTo::pipe ? ", standard error a pipe" : ", standard error full, read late"));
            std::string log;
            const RunResult run =
                runWithScenario(GOLDEN_DIR "/complete.scenario", args, log, {.out = StdoutTo::full, .err = err});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "alreport: write error on standard output: No space left on device\n");
            EXPECT_EQ(log, "");
        }
    }
}

// Standard output that fails where no real one can be made to on demand:
// at a chosen byte (a write cut short there, the next one failing once,
// and later ones going through again, so that a run that went on writing
// would leave a hole in the report), or only at its close, as NFS or a
// quota may. The first failure is the one said.
struct FailingRow : NamedRow {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::size_t bytes; // of the report that reach the reader; 0: all
    const char *reason;
};

const FailingRow failingRows[] = {
    {"CloseFails", {}, {"FAILING_CLOSE=5"}, 0, "Input/output error"},
    {"WriteFailsInTheFirstSection", {}, {"FAILING_WRITE=40,28"}, 40, "No space left on device"},
    {"WriteFailsInTheLastSection", {}, {"FAILING_WRITE=1200,28"}, 1200, "No space left on device"},
    // A write that takes nothing and gives no reason: the device is full.
    {"WriteTakesNothing", {}, {"FAILING_WRITE=1200,0"}, 1200, "No space left on device"},
    {"WriteAndCloseFail", {}, {"FAILING_WRITE=1000,28", "FAILING_CLOSE=5"}, 1000, "No space left on device"},
    // The usage line's one write is the last flush, right before the close.
    {"UsageWriteAndCloseFail", {"--help"}, {"FAILING_WRITE=10,28", "FAILING_CLOSE=5"}, 10, "No space left on device"},
};

class FailingOutput : public ::testing::TestWithParam<FailingRow> {};

TEST_P(FailingOutput, TheReportEndsAtTheFirstFailureAndSaysIt)
{
    const FailingRow &row = GetParam();
    std::vector<std::string> env = row.env;
    env.emplace_back("LD_PRELOAD=" FAILING_STDOUT_LIBRARY);
    // The sanitizer's runtime would ask to be loaded first.
    env.emplace_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:verify_asan_link_order=0");
    std::string log;
    const std::string whole = runOverBase("", row.args, log).out;
    const RunResult run = runOverBase("", row.args, log, {.env = env});
    EXPECT_EQ(run.out, row.bytes ? whole.substr(0, row.bytes) : whole);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, std::string("alreport: write error on standard output: ") + row.reason + "\n");
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Writer, FailingOutput, ::testing::ValuesIn(failingRows), rowName<FailingRow>);

// The report lost at each point where the run hands it on before a call
// that can wait on a sound server, and in the middle of a list: the reader
// has the report up to the failed write, and the library is asked nothing
// after the loss but to release what the run holds, in order.
struct LossRow : NamedRow {
    const char *scenario;
    // What reaches the reader: the report up to the end of this line, less
    // its last byte; or, with no line, this many bytes.
    const char *throughLine;
    std::size_t bytes;
    const char *firstNotAsked;        // the run's next call, had the report not been lost
    std::vector<std::string> release; // the calls made after the loss
};

const std::string names3000 = hrtfNames(3000);

const LossRow lossRows[] = {
    {"OpeningTheDevice", "", "ALC version: 1.1", 0, "alcOpenDevice", {}},
    {"CreatingAContext", "", "    Built-In 48000hz", 0, "alcCreateContext", {"alcCloseDevice"}},
    {"ClosingTheDevice",
     "",
     "    Equalizer, Dedicated Dialog, Dedicated LFE",
     0,
     "alcMakeContextCurrent",
     {"alcMakeContextCurrent", "alcDestroyContext", "alcCloseDevice"}},
    // Past the first flush of a full buffer, inside the second.
    {"InTheMiddleOfAList", names3000.c_str(), nullptr, 20000, "alcGetStringiSOFT", {"alcCloseDevice"}},
};

class LossPoint : public ::testing::TestWithParam<LossRow> {};

TEST_P(LossPoint, NothingButTheReleaseFollowsTheLoss)
{
    const LossRow &row = GetParam();
    std::string log;
    const std::string whole = runOverBase(row.scenario, {}, log).out;
    const std::vector<std::string> allCalls = calledFunctions(log);
    std::size_t reaching = row.bytes;
    if (row.throughLine) {
        const std::size_t at = ("\n" + whole).find("\n" + std::string(row.throughLine) + "\n");
        ASSERT_NE(at, std::string::npos) << row.throughLine;
        reaching = at + std::strlen(row.throughLine);
    }
    const RunResult run =
        runOverBase(row.scenario, {}, log,
                    {.env = {"LD_PRELOAD=" FAILING_STDOUT_LIBRARY, "FAILING_WRITE=" + std::to_string(reaching) + ",28",
                             "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "alreport: write error on standard output: No space left on device\n");
    EXPECT_TRUE(run.out == whole.substr(0, reaching)) << "not the report up to the failed write";
    const std::vector<std::string> calls = calledFunctions(log);
    ASSERT_GE(calls.size(), row.release.size());
    const std::size_t asked = calls.size() - row.release.size();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(asked)),
              std::vector<std::string>(allCalls.begin(), allCalls.begin() + static_cast<std::ptrdiff_t>(asked)))
        << "the calls before the loss are not the run's own";
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(asked), calls.end()), row.release);
    ASSERT_LT(asked, allCalls.size());
    EXPECT_EQ(allCalls[asked], row.firstNotAsked) << "the report was lost at another call";
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Writer, LossPoint, ::testing::ValuesIn(lossRows), rowName<LossRow>);

// A lost report whose close never returns: the reason is said before the
// close, and the watch's notice of the close follows it.
TEST(LostReport, TheReasonComesBeforeACloseThatNeverReturns)
{
    const std::string whole = completeReport();
    std::string log;
    const RunResult run = runOverBase(
        "block alcCloseDevice = forever", {}, log,
        {.env = {"LD_PRELOAD=" FAILING_STDOUT_LIBRARY, "FAILING_WRITE=" + std::to_string(whole.size() - 1) + ",32",
                 "ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0"},
         .err = StderrTo::seqpacket,
         .ignoreSigpipe = true,
         .timeoutSeconds = 30,
         .signalOnStderrLine = SIGTERM,
         .signalAfterLines = 2});
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.errMessages,
              (std::vector<std::string>{"alreport: write error on standard output: Broken pipe\n",
                                        "alreport: closing the device: no answer from the library for 5 seconds; a "
                                        "sound server may not be answering (still waiting)\n"}));
    EXPECT_TRUE(run.groupEnded) << "the watcher outlived the run";
}

// The reason of a lost report is written as any program writes to its
// standard error, before the run releases what it holds: a full pipe that
// nobody reads holds the run there (until its alarm ends it), and a pipe
// whose reader has gone ends it by SIGPIPE; either way, the device is not
// closed by the run.
TEST(LostReport, TheReasonWaitsOnStandardErrorBeforeTheRelease)
{
    const std::string whole = completeReport();
    for (const StderrTo err : {StderrTo::fullPipe, StderrTo::closedPipe}) {
        SCOPED_TRACE(err == StderrTo::fullPipe ? "standard error full, never read" : "standard error's reader gone");
        std::string log;
        const RunResult run = runOverBase(
            "", {}, log,
            {.env = {"LD_PRELOAD=" FAILING_STDOUT_LIBRARY, "FAILING_WRITE=" + std::to_string(whole.size() - 1) + ",28",
                     "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"},
             .err = err,
             .timeoutSeconds = 5});
        EXPECT_EQ(run.status, 128 + (err == StderrTo::fullPipe ? SIGALRM : SIGPIPE));
        EXPECT_EQ(run.out, whole.substr(0, whole.size() - 1));
        EXPECT_EQ(log.find("alcCloseDevice"), std::string::npos) << "the device was closed";
        EXPECT_NE(log.find("alcOpenDevice"), std::string::npos) << log;
    }
}

// A wait for room that fails (here poll, once the run's limit of open files
// is lowered to 0 under it) loses the report as a failed write does: taken
// for room, it would spin until the reader came, and end as a success.
TEST(WaitForRoom, ThatFailsLosesTheReport)
{
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    std::string log;
    const RunResult run = runOverBase("block alcIsExtensionPresent \"ALC_ENUMERATE_ALL_EXT\" = 1", {}, log,
                                      {.env = {"FAKE_OPENAL_REMOVE=" + marker, "ASAN_OPTIONS=detect_leaks=0"},
                                       .out = StdoutTo::slowReader,
                                       .outRoom = 40,
                                       .lateReadSeconds = 4,
                                       .whenRemoved = marker,
                                       .openFilesWhenRemoved = 0});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "alreport: write error on standard output: Invalid argument\n");
    EXPECT_EQ(run.out, reportThrough("Available playback devices:"));
    checkReleaseRules(log);
}

// A signal whose handler does not restart what it interrupts (a library's
// own timer may install one) cuts a write to a full blocking pipe short, or
// fails it with EINTR, and fails the wait for room on a full non-blocking
// one with EINTR: the writer goes on, and the late reader gets every byte.
TEST(InterruptedWrites, GoOnWhereTheyStopped)
{
    std::string log;
    const std::string whole = runOverBase(hrtfNames(4735), {}, log).out;
    ASSERT_GT(whole.size(), 65536U);
    for (const StdoutTo out : {StdoutTo::lateReader, StdoutTo::slowReader}) {
        SCOPED_TRACE(out == StdoutTo::lateReader ? "a blocking pipe" : "a non-blocking pipe");
        const RunResult run = runOverBase(hrtfNames(4735) + "interrupt = 3", {}, log,
                                          {.out = out, .outRoom = 4096, .lateReadSeconds = 1});
        expectWholeReport(run, whole, log);
    }
}

// Where a piece of the report meets the end of the writer's buffer: a line
// formatted into exactly the room that is left (the device's version line,
// after a name of about 16,341 bytes), and list lines of every length, one
// of whose pieces ends exactly at the buffer's end. Each report is compared
// with the one expected, byte for byte.
TEST(BufferEnd, NoByteIsLostOrChanged)
{
    for (std::size_t length = 16330; length <= 16352; ++length) {
        SCOPED_TRACE("a device name of " + std::to_string(length) + " bytes");
        std::string log;
        const RunResult run = runOverBase(
            "string device ALC_ALL_DEVICES_SPECIFIER = repeat " + std::to_string(length) + " \"n\"", {}, log);
        expectWholeReport(
            run, completeReportWith("    Built-In 44100hz\n    Built-In 48000hz\n", std::string(length, 'n')), log);
    }
    for (std::size_t pad = 0; pad < 16; ++pad) {
        SCOPED_TRACE("3,000 HRTF names of " + std::to_string(pad) + " bytes and a number");
        const std::string prefix(pad, 'h');
        std::string lines;
        for (int i = 0; i < 3000; ++i)
            lines += "    " + prefix + std::to_string(i) + "\n";
        std::string log;
        const RunResult run = runOverBase(hrtfNames(3000, prefix), {}, log);
        expectWholeReport(run, completeReportWith(lines), log);
    }
}

} // namespace
