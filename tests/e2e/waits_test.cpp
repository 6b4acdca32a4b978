// SPDX-License-Identifier: MIT
// A sound server that does not answer holds the library inside one call.
// The report printed so far must already be in the file when the user gives
// up, however the run is ended, and after 5 seconds one line on standard
// error says what alreport is waiting for. A call that answers late ends in
// the whole report, the same as ever.

#include "e2e/fake_run.h"

#include "support/freezer.h"
#include "support/processes.h"
#include "support/rows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string noticeEnd =
    ": no answer from the library for 5 seconds; a sound server may not be answering (still waiting)\n";
const std::string openNotice = "alreport: opening the default device" + noticeEnd;

// How late a loaded machine may make a notice, past the moment it is due:
// many ticks of the watch, far less than the time that one stop, or a
// timer that fires a second late, would add if it were counted.
constexpr double noticeLateness = 3;

// The notice came no earlier than `due` seconds after the run started, less
// `early` (the start of the call is seen by the runner a little late), and
// no later than the lateness allows.
void expectNoticeDue(const RunResult &run, double due, double early = 0)
{
    EXPECT_GE(run.firstErrLineSeconds, due - early) << "the notice came before its time";
    EXPECT_LE(run.firstErrLineSeconds, due + noticeLateness) << "the notice came late";
}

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
    expectNoticeDue(run, 5);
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
    expectNoticeDue(run, 5);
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

// A run stopped inside a call waited on the user, not on the library: its
// stopped time is not counted, and the whole report comes once it goes on.
// Stopped by SIGSTOP, alone or with its whole process group (the watcher
// with it), once or in a rhythm, in stops longer or shorter than the
// watch's tick of a tenth of a second; or held by a debugger. Where the
// call takes less than 5 seconds of the run's running time, no notice may
// come; where it takes more than 8 (the lateness a loaded machine may add),
// the notice must come, and only once the run has run 5 seconds of it.
struct StopRow : NamedRow {
    const char *scenario;
    StopBy by;
    double stopSeconds;
    double everySeconds;
    int stops; // that the runner made, at least
    bool notice;
};

const StopRow stopRows[] = {
    {"RunAloneSevenSeconds", "block alcOpenDevice = 2", StopBy::signal, 7, 0, 1, false},
    {"GroupSevenSeconds", "block alcOpenDevice = 2", StopBy::groupSignal, 7, 0, 1, false},
    {"DebuggerSevenSeconds", "block alcOpenDevice = 3", StopBy::tracer, 7, 0, 1, false},
    {"GroupNineTenthsOfEachSecond", "block alcOpenDevice = 12", StopBy::groupSignal, 0.9, 1, 10, false},
    {"GroupHalfOfEachSecond", "block alcOpenDevice = 20", StopBy::groupSignal, 0.5, 1, 15, true},
    {"GroupFourFifthsOfEachQuarterSecond", "block alcOpenDevice = 10", StopBy::groupSignal, 0.2, 0.25, 30, false},
    {"GroupHalfOfEachTick", "block alcOpenDevice = 20", StopBy::groupSignal, 0.05, 0.1, 100, true},
    {"GroupNineTenthsOfEachTick", "block alcOpenDevice = 12", StopBy::groupSignal, 0.09, 0.1, 80, false},
    {"RunAloneHalfOfEachSecond", "block alcOpenDevice = 20", StopBy::signal, 0.5, 1, 15, true},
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
                                       .timeoutSeconds = 60,
                                       .whenRemoved = marker,
                                       .stopSeconds = row.stopSeconds,
                                       .stopBy = row.by,
                                       .stopEverySeconds = row.everySeconds});
    EXPECT_EQ(run.stoppedState, row.by == StopBy::tracer ? 't' : 'T') << "not the stop the row names";
    EXPECT_GE(run.stops, row.stops) << "fewer stops than the row names";
    if (row.notice) {
        EXPECT_EQ(run.err, openNotice) << "the run ran more than 8 seconds of the call";
        EXPECT_GE(run.firstErrLineRunningSeconds, 5 - 0.2) << "time stopped was counted";
    } else {
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, StoppedRun, ::testing::ValuesIn(stopRows), rowName<StopRow>);

// The freezer's cgroup for a row that names a cgroup version (0: none).
std::optional<FreezerCgroup> freezerFor(int version)
{
    if (version == 0)
        return std::nullopt;
    return std::optional<FreezerCgroup>{std::in_place, version};
}

// A call that never returns, in a run stopped or frozen for a while of it,
// once or in a rhythm: the notice still comes, once the run has waited 5
// seconds of its own running time, also where its parent left it few
// descriptors (the watcher looks at the run through one of its own). A
// freeze by the cgroup freezer, of the cgroup that holds the run and its
// watcher or of one that holds the run alone, on cgroup v1 and v2, is left
// out as a stop is. Where there is no /proc, a stop of the whole group is
// still left out, as the watcher is stopped with it; a stop of the run
// alone is counted, as the watcher cannot see it, and so is a freeze of the
// run alone where no cgroup hierarchy is mounted: the notice then comes
// while the run is held, 5 seconds after the call began.
struct StoppedStuckRow : NamedRow {
    StopBy by;
    double stopSeconds;
    double everySeconds;
    int cgroupVersion; // with the freezer
    unsigned openFiles;
    bool emptyProc;
    bool noCgroups;
    bool stopCounts;
};

const StoppedStuckRow stoppedStuckRows[] = {
    {"AnyDescriptors", StopBy::signal, 8, 0, 0, 0, false, false, false},
    {"FiveDescriptors", StopBy::signal, 8, 0, 0, 5, false, false, false},
    {"Group", StopBy::groupSignal, 8, 0, 0, 0, false, false, false},
#if !defined(__SANITIZE_ADDRESS__)
    // Not under AddressSanitizer, whose runtime needs /proc to start.
    {"NoProc", StopBy::signal, 8, 0, 0, 0, true, false, true},
    {"NoProcGroup", StopBy::groupSignal, 8, 0, 0, 0, true, false, false},
#endif
    {"FrozenTenSecondsV1", StopBy::freezer, 10, 0, 1, 0, false, false, false},
    {"FrozenTenSecondsV2", StopBy::freezer, 10, 0, 2, 0, false, false, false},
    {"FrozenThreeQuartersOfEachTwoSecondsV1", StopBy::freezer, 1.5, 2, 1, 0, false, false, false},
    {"FrozenThreeQuartersOfEachTwoSecondsV2", StopBy::freezer, 1.5, 2, 2, 0, false, false, false},
    {"FrozenHalfOfEachTickV1", StopBy::freezer, 0.05, 0.1, 1, 0, false, false, false},
    {"FrozenHalfOfEachTickV2", StopBy::freezer, 0.05, 0.1, 2, 0, false, false, false},
    {"RunAloneFrozenEightSecondsV1", StopBy::freezerRunAlone, 8, 0, 1, 0, false, false, false},
    {"RunAloneFrozenEightSecondsV2", StopBy::freezerRunAlone, 8, 0, 2, 0, false, false, false},
    {"RunAloneFrozenThreeQuartersOfEachTwoSecondsV1", StopBy::freezerRunAlone, 1.5, 2, 1, 0, false, false, false},
    {"RunAloneFrozenThreeQuartersOfEachTwoSecondsV2", StopBy::freezerRunAlone, 1.5, 2, 2, 0, false, false, false},
    {"RunAloneFrozenNoCgroupMountedV2", StopBy::freezerRunAlone, 8, 0, 2, 0, false, true, true},
};

class StoppedStuckCall : public ::testing::TestWithParam<StoppedStuckRow> {};

TEST_P(StoppedStuckCall, IsAnnouncedAfterFiveSecondsOfRunning)
{
    const StoppedStuckRow &row = GetParam();
    const std::optional<FreezerCgroup> cgroup = freezerFor(row.cgroupVersion);
    if (cgroup && !cgroup->whyNot().empty())
        GTEST_SKIP() << "no cgroup for the freezer here: " << cgroup->whyNot();
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = forever", {}, log,
                                      {.env = {"FAKE_OPENAL_REMOVE=" + marker, "ASAN_OPTIONS=detect_leaks=0"},
                                       .openFiles = row.openFiles,
                                       .emptyProc = row.emptyProc,
                                       .noCgroups = row.noCgroups,
                                       .timeoutSeconds = 40,
                                       .signalOnStderrLine = SIGTERM,
                                       .whenRemoved = marker,
                                       .stopSeconds = row.stopSeconds,
                                       .stopBy = row.by,
                                       .freezer = cgroup ? &*cgroup : nullptr,
                                       .stopEverySeconds = row.everySeconds});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no mount namespace for the run here: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, openNotice);
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
    EXPECT_EQ(run.stoppedState, cgroup ? 'F' : 'T') << "not the stop the row names";
    // The notice came in the first stop, or (in a rhythm) after 5 seconds
    // of running, at a stop for each interval begun.
    const double stopsBefore = row.everySeconds > 0 ? run.firstErrLineSeconds / row.everySeconds : 1;
    EXPECT_GE(run.stops, static_cast<int>(stopsBefore * 0.8)) << "fewer stops than the rhythm makes";
    // The runner sees the call start within a tick of its start.
    if (row.stopCounts) {
        EXPECT_GE(run.firstErrLineSeconds, 5.0) << "the notice came before its time";
        EXPECT_LT(run.firstErrLineRunningSeconds, 2) << "the stop was not counted";
    } else {
        EXPECT_GE(run.firstErrLineRunningSeconds, 5 - 0.2) << "time stopped was counted";
    }
    EXPECT_LE(run.firstErrLineRunningSeconds, 5 + noticeLateness) << "the notice came late";
    EXPECT_TRUE(run.groupEnded) << "the watcher outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Waits, StoppedStuckCall, ::testing::ValuesIn(stoppedStuckRows), rowName<StoppedStuckRow>);

// Stops timed to the watch's looks, which a tracer of the watcher holds. A
// stop or a freeze of the run alone that begins just after a look and ends
// just before the next is not seen, and the call is announced after 5
// seconds of which the run ran little. One seen at every other look leaves out each lap
// with a stopped end, at its start as at its end: the run, which runs only
// at those looks, is not announced in a call of 12 seconds. A stop of the
// whole group between the end of the watcher's wait for a tick and its look
// at the clock is left out, as one at any other moment is.
struct LookRow : NamedRow {
    const char *scenario;
    AtLooks at;
    StopBy by;
    int cgroupVersion; // with the freezer
    int stops;         // that the runner made, at least
    bool noticeEarly;
};

const LookRow lookRows[] = {
    {"StoppedBetweenLooks", "block alcOpenDevice = forever", AtLooks::stoppedBetween, StopBy::signal, 0, 40, true},
    {"FrozenBetweenLooksV1", "block alcOpenDevice = forever", AtLooks::stoppedBetween, StopBy::freezerRunAlone, 1, 40,
     true},
    {"FrozenBetweenLooksV2", "block alcOpenDevice = forever", AtLooks::stoppedBetween, StopBy::freezerRunAlone, 2, 40,
     true},
    {"SeenStoppedAtEveryOtherLook", "block alcOpenDevice = 12", AtLooks::seenStoppedAtEveryOther, StopBy::signal, 0, 25,
     false},
    {"GroupStoppedAtTheEndOfATick", "block alcOpenDevice = forever", AtLooks::onceAtTickEnd, StopBy::groupSignal, 0, 1,
     false},
};

class StopsAtLooks : public ::testing::TestWithParam<LookRow> {};

TEST_P(StopsAtLooks, AreSeenAsTheLooksSeeThem)
{
    const LookRow &row = GetParam();
    const std::optional<FreezerCgroup> cgroup = freezerFor(row.cgroupVersion);
    if (cgroup && !cgroup->whyNot().empty())
        GTEST_SKIP() << "no cgroup for the freezer here: " << cgroup->whyNot();
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    std::string log;
    const bool stuck = std::string(row.scenario).ends_with("forever");
    const RunResult run = runOverBase(row.scenario, {}, log,
                                      {.env = {"FAKE_OPENAL_REMOVE=" + marker},
                                       .timeoutSeconds = 40,
                                       .signalOnStderrLine = stuck ? SIGTERM : 0,
                                       .whenRemoved = marker,
                                       .stopSeconds = 4.9,
                                       .stopBy = row.by,
                                       .freezer = cgroup ? &*cgroup : nullptr,
                                       .atLooks = row.at});
    EXPECT_EQ(run.stoppedState, cgroup ? 'F' : 'T') << "not the stop the row names";
    EXPECT_GE(run.stops, row.stops) << "fewer stops than the row names";
    if (!stuck) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, completeReport());
        EXPECT_EQ(run.err, "") << "a lap with a stopped end was counted";
        return;
    }
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(run.err, openNotice);
    if (row.noticeEarly) {
        EXPECT_GE(run.firstErrLineSeconds, 5.0) << "the notice came before its time";
        // Seen, the stops would have held the notice back until the run had
        // run its 5 seconds, as in the rows that count them.
        EXPECT_LT(run.firstErrLineRunningSeconds, 5 - 0.2) << "a stop between looks was seen";
    } else {
        EXPECT_GE(run.firstErrLineRunningSeconds, 5 - 0.2) << "time stopped was counted";
        EXPECT_LE(run.firstErrLineRunningSeconds, 5 + noticeLateness) << "the notice came late";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, StopsAtLooks, ::testing::ValuesIn(lookRows), rowName<LookRow>);

// In a PID namespace of its own that sees its parent's /proc (unshare -pf
// without --mount-proc), the run's own number names another process there:
// the run stopped alone for 3 seconds of a call of 12 must still be seen
// stopped, and the notice come after 5 seconds of its running.
TEST(PidNamespace, TheRunIsWatchedThroughTheProcItSees)
{
    const TempDir dir;
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    std::string log;
    const RunResult run = runOverBase(
        "block alcOpenDevice = 12", {}, log,
        {.env = {"FAKE_OPENAL_REMOVE=" + marker}, .pidNamespace = true, .whenRemoved = marker, .stopSeconds = 3});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no PID namespace here: " << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, openNotice);
    EXPECT_GE(run.firstErrLineRunningSeconds, 5 - 0.2) << "time stopped was counted";
    EXPECT_LE(run.firstErrLineRunningSeconds, 5 + noticeLateness) << "the notice came late";
}

// There the run ignores SIGTERM and its own alarm: a call that never
// returns is ended from outside, at the run's time limit, and the test
// goes on.
TEST(PidNamespace, AStuckRunEndsAtItsTimeLimit)
{
    std::string log;
    const auto started = std::chrono::steady_clock::now();
    const RunResult run = runOverBase("block alcOpenDevice = forever", {}, log,
                                      {.pidNamespace = true, .timeoutSeconds = 7, .signalOnStderrLine = SIGTERM});
    if (run.status == noNamespace)
        GTEST_SKIP() << "no PID namespace here: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGKILL);
    EXPECT_EQ(run.err, openNotice);
    EXPECT_EQ(run.out, reportThrough("ALC version: 1.1"));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 7s) << "ended before its time limit";
}

// Timer slack that the run was started with (a parent that saves power)
// would wake the watcher late at every tick: the notice comes on time all
// the same.
TEST(SlackTimer, DoesNotMakeTheNoticeLate)
{
    for (const unsigned long slack : {200000000UL, 1000000000UL}) {
        SCOPED_TRACE("a timer slack of " + std::to_string(slack / 1000000) + " ms");
        std::string log;
        const RunResult run =
            runOverBase("block alcOpenDevice = forever", {}, log,
                        {.timeoutSeconds = 40, .signalOnStderrLine = SIGTERM, .timerSlackNanoseconds = slack});
        EXPECT_EQ(run.status, 128 + SIGTERM);
        EXPECT_EQ(run.err, openNotice);
        expectNoticeDue(run, 5);
    }
}

// Ctrl-Z and fg typed into an interactive bash, 0.3 seconds stopped and
// 0.2 running, again and again through a call of 20 seconds: the notice
// comes, and only once the run has run 5 seconds of it. A stop is counted
// from the moment ^Z is typed to the moment the run is seen running again
// after fg, no less than it lasted; a ^Z that stopped nothing counts as
// running. Standard error is looked at every few milliseconds, so that the
// notice is seen when it comes. The run is the job's subshell's child,
// which says how the run ended once it has.
TEST(JobControl, ShortAndOftenCtrlZIsNotCounted)
{
    const std::string bash = findTool("bash");
    if (bash.empty())
        GTEST_SKIP() << missingToolReason("bash", "bash");
    const TempDir dir;
    const std::string scenario = dir.path + "/case.scenario";
    writeFile(scenario, "include " GOLDEN_DIR "/base.inc\nblock alcOpenDevice = 20\n");
    const std::string marker = dir.path + "/held";
    writeFile(marker, "");
    int terminal = -1;
    pid_t shell = startOnTerminal(bash, {"--norc", "--noprofile", "-i"},
                                  {"LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR, "FAKE_OPENAL_SCENARIO=" + scenario,
                                   "FAKE_OPENAL_REMOVE=" + marker, "PS1=$ ", "HISTFILE=/dev/null", "TERM=dumb"},
                                  terminal);
    std::string screen;
    // Reads what the terminal shows until `until`.
    const auto readUntil = [&](std::chrono::steady_clock::time_point until) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd ready{terminal, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return;
            char bytes[4096];
            const ssize_t got = read(terminal, bytes, sizeof bytes);
            if (got > 0)
                screen.append(bytes, static_cast<std::size_t>(got));
        }
    };
    const auto type = [&](const std::string &keys) {
        ASSERT_EQ(write(terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    const auto later = [](double seconds) {
        return std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    };
    const std::string err = dir.path + "/err";
    type("(" + std::string(ALREPORT_BINARY) + " > " + dir.path + "/out 2> " + err + "; echo \"end\"\"ed $?\")\n");
    const auto give = later(10);
    while (access(marker.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < give)
        readUntil(later(0.01));
    ASSERT_NE(access(marker.c_str(), F_OK), 0) << "the call was never held:\n" << screen;
    const auto heldAt = std::chrono::steady_clock::now();
    const auto childOf = [](int parent) {
        const std::string task = "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent);
        return std::atoi(readFile(task + "/children").c_str());
    };
    const std::string runStat = "/proc/" + std::to_string(childOf(childOf(shell))) + "/stat";
    // 0 once the run is gone.
    const auto runState = [&] {
        const std::string stat = readFile(runStat);
        const std::size_t nameEnd = stat.rfind(')');
        return nameEnd == std::string::npos || nameEnd + 2 >= stat.size() ? '\0' : stat[nameEnd + 2];
    };
    std::chrono::steady_clock::duration stopped{0};
    // While a stop is under way: when its ^Z was typed.
    std::optional<std::chrono::steady_clock::time_point> stopTyped;
    double runningAtNotice = -1;
    // Reads the terminal and looks for the notice for `seconds`, or until
    // `until` holds.
    const auto watchFor = [&](double seconds, const std::function<bool()> &until) {
        for (const auto end = later(seconds); std::chrono::steady_clock::now() < end && !until();) {
            const auto now = std::chrono::steady_clock::now();
            if (runningAtNotice < 0 && readFile(err).find('\n') != std::string::npos)
                runningAtNotice =
                    std::chrono::duration<double>(now - heldAt - stopped - (stopTyped ? now - *stopTyped : 0s)).count();
            readUntil(later(0.002));
        }
    };
    int stops = 0;
    while (runState() != '\0' && runState() != 'Z' && std::chrono::steady_clock::now() < heldAt + 40s) {
        stopTyped = std::chrono::steady_clock::now();
        type("\x1a");
        bool seenStopped = false;
        watchFor(0.3, [&] {
            seenStopped = seenStopped || runState() == 'T';
            return false;
        });
        type("fg\n");
        watchFor(2, [&] { return !seenStopped || runState() != 'T'; });
        if (seenStopped) {
            stopped += std::chrono::steady_clock::now() - *stopTyped;
            ++stops;
        }
        stopTyped.reset();
        watchFor(0.2, [] { return false; });
    }
    readUntil(later(0.5));
    type("exit\n");
    // An interactive bash takes no SIGTERM; "exit" ends it.
    const auto exitBy = later(10);
    bool exited = false;
    while (!(exited = waitpid(shell, nullptr, WNOHANG) == shell) && std::chrono::steady_clock::now() < exitBy)
        readUntil(later(0.05));
    if (!exited) {
        ADD_FAILURE() << "bash did not exit";
        kill(shell, SIGKILL);
        waitpid(shell, nullptr, 0);
    }
    EXPECT_GT(stops, 30) << "Ctrl-Z did not stop the run:\n" << screen;
    EXPECT_NE(screen.find("ended 0"), std::string::npos) << screen;
    EXPECT_EQ(readFile(dir.path + "/out"), completeReport());
    EXPECT_EQ(readFile(err), openNotice) << "the run ran 8 seconds of the call";
    EXPECT_GE(runningAtNotice, 5 - 0.2) << "time stopped was counted";
    close(terminal);
}

// The run's state is read past its name, which may hold anything: a name
// that reads as a stopped state is not taken for one, and the run's state
// is still read, so that a stop of the run alone is not counted.
TEST(ProgramName, ThatLooksLikeAStoppedStateIsNotTakenForOne)
{
    const TempDir dir;
    const std::string link = dir.path + "/a) T b";
    ASSERT_EQ(symlink(ALREPORT_BINARY, link.c_str()), 0);
    const std::string marker = dir.path + "/held";
    std::string log;
    const RunResult running = runOverBase("block alcOpenDevice = forever", {}, log,
                                          {.execPath = link, .timeoutSeconds = 20, .signalOnStderrLine = SIGTERM});
    EXPECT_EQ(running.status, 128 + SIGTERM);
    EXPECT_EQ(running.err, openNotice);
    expectNoticeDue(running, 5);
    writeFile(marker, "");
    const RunResult stopped = runOverBase(
        "block alcOpenDevice = 2", {}, log,
        {.execPath = link, .env = {"FAKE_OPENAL_REMOVE=" + marker}, .whenRemoved = marker, .stopSeconds = 7});
    EXPECT_EQ(stopped.status, 0);
    EXPECT_EQ(stopped.err, "") << "the stop of the run was counted";
    EXPECT_EQ(stopped.stops, 1);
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
    // Due at 5 seconds, and written once the reader makes room at 7.
    expectNoticeDue(run, 7, 2);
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

// With no descriptor left for its socket (four open files at most: the
// standard streams and one), there is no watch: a slow call is not
// announced, and the report is the same.
TEST(TooFewDescriptors, LeaveNoWatchAndTheSameReport)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = 7", {}, log, {.openFiles = 4});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_EQ(run.err, "");
    checkReleaseRules(log);
}

// A notice whose reader has gone ends the watch, not the run, which waits
// for the library and completes its report.
TEST(StandardErrorReaderGone, EndsTheWatchAndNotTheRun)
{
    std::string log;
    const RunResult run = runOverBase("block alcOpenDevice = 7", {}, log, {.err = StderrTo::closedPipe});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, completeReport());
    EXPECT_TRUE(run.groupEmptyAtEnd) << "the watcher outlived the run";
    checkReleaseRules(log);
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
    expectNoticeDue(run, 5);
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
        if (stuck)
            expectNoticeDue(run, 5);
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
