// SPDX-License-Identifier: MIT
// Whatever the library answers, the report stays correct or says clearly
// what it got: null strings, absurd counts, entry points missing behind an
// advertised extension, any error code at any check point, megabyte-long
// names and bytes that are not UTF-8. Each row changes the realistic
// library of base.inc and names the lines that matter; every run is also
// held to the release rules.

#include "e2e/fake_run.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <ostream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Row : NamedRow {
    std::string scenario; // lines after the realistic base
    std::vector<std::string> inOrder;
    std::vector<std::string> absent = {};
    std::function<void(const std::string &)> check = {};
};

// Every line of the block after `heading` and before the next unindented
// line starts with the indent and, when it holds two or more items, fits in
// 79 columns.
void expectWrappedBlock(const std::string &out, const std::string &heading, std::size_t items)
{
    const std::size_t start = out.find(heading + "\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(out.substr(start + heading.size() + 1));
    std::string line;
    std::size_t seen = 0;
    while (std::getline(lines, line) && line.rfind("    ", 0) == 0) {
        const std::size_t commas = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
        const std::size_t onLine = commas + (line.back() == ',' ? 0 : 1);
        if (onLine >= 2) {
            EXPECT_LE(line.size(), 79u) << line;
        }
        seen += onLine;
    }
    EXPECT_EQ(seen, items);
}

std::string longName(std::size_t bytes)
{
    return std::string(bytes, 'n');
}

std::vector<Row> rows()
{
    std::vector<Row> r = {
        // A null answer to each string query.
        {"NullPlaybackList",
         "string nodevice ALC_ALL_DEVICES_SPECIFIER = null",
         {"Available playback devices:\n    !!! none !!!\nAvailable capture devices:\n"}},
        {"NullShortPlaybackList",
         "extension nodevice ALC_ENUMERATE_ALL_EXT = 0\nstring nodevice ALC_DEVICE_SPECIFIER = null",
         {"Available playback devices:\n    !!! none !!!\nAvailable capture devices:\n"}},
        {"NullCaptureList",
         "string nodevice ALC_CAPTURE_DEVICE_SPECIFIER = null",
         {"Available capture devices:\n    !!! none !!!\nDefault playback device: "}},
        {"NullDefaultPlayback",
         "string nodevice ALC_DEFAULT_ALL_DEVICES_SPECIFIER = null",
         {"\nDefault playback device: (null)\n"}},
        {"NullShortDefaultPlayback",
         "extension nodevice ALC_ENUMERATE_ALL_EXT = 0\nstring nodevice ALC_DEFAULT_DEVICE_SPECIFIER = null",
         {"\nDefault playback device: (null)\n"}},
        {"NullDefaultCapture",
         "string nodevice ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER = null",
         {"\nDefault capture device: (null)\n"}},
        {"NullFullDeviceNameFallsBackToShort",
         "string device ALC_ALL_DEVICES_SPECIFIER = null\nstring device ALC_DEVICE_SPECIFIER = \"Short\"",
         {"\n\n** Info for device \"Short\" **\nALC version: 1.1\n"}},
        {"NullBothDeviceNames",
         "string device ALC_ALL_DEVICES_SPECIFIER = null\nstring device ALC_DEVICE_SPECIFIER = null",
         {"\n\n** Info for device \"(null)\" **\nALC version: 1.1\n"}},
        {"NullAlcExtensions",
         "string device ALC_EXTENSIONS = null",
         {"ALC extensions:\n    !!! none !!!\nAvailable HRTFs:\n"}},
        {"NullAlcErrorText",
         "raise alcGetIntegerv ALC_MAJOR_VERSION #1 = 0xA004\nstring nodevice 0xA004 = null",
         {"Default capture device: Line In\nALC Error: (null) (0xa004), @ 205\n\n** Info"}},
        {"NullAlErrorText",
         "raise alGetString AL_VENDOR = 0xA004\nstring context 0xA004 = null",
         {"AL_SOFT_source_resampler\nOpenAL Error: (null) (0xa004), @ 251\nAvailable resamplers:"}},
        {"NullVendor", "string context AL_VENDOR = null", {"\nOpenAL vendor string: (null)\nOpenAL renderer"}},
        {"NullRenderer", "string context AL_RENDERER = null", {"\nOpenAL renderer string: (null)\nOpenAL version"}},
        {"NullVersion", "string context AL_VERSION = null", {"\nOpenAL version string: (null)\nOpenAL extensions"}},
        {"NullAlExtensions",
         "string context AL_EXTENSIONS = null",
         {"OpenAL extensions:\n    !!! none !!!\nAvailable resamplers:\n"}},
        {"NullHrtfName",
         "stringi device ALC_HRTF_SPECIFIER_SOFT 0 = null",
         {"Available HRTFs:\n    (null)\n    Built-In 48000hz\nOpenAL vendor"}},
        {"NullResamplerName",
         "stringi context AL_RESAMPLER_NAME_SOFT 1 = null",
         {"    Nearest\n    (null) *\n    Cubic\n"}},

        // Counts and values outside any sensible range.
        {"HrtfCountMostNegative",
         "int device ALC_NUM_HRTF_SPECIFIERS_SOFT = " + std::to_string(INT_MIN),
         {"\nAvailable HRTFs:\nOpenAL vendor string: "}},
        {"HrtfCountHuge",
         "int device ALC_NUM_HRTF_SPECIFIERS_SOFT = 100000\nstringi device ALC_HRTF_SPECIFIER_SOFT = numbered 100000 "
         "\"HRTF \"",
         {"\nAvailable HRTFs:\n    HRTF 0\n    HRTF 1\n", "\n    HRTF 99999\nOpenAL vendor string: "}},
        {"ResamplerCountMostNegative",
         "int context AL_NUM_RESAMPLERS_SOFT = " + std::to_string(INT_MIN),
         {"\nAvailable resamplers:\nEFX version: "}},
        {"ResamplerCountHugeDefaultLast",
         "int context AL_NUM_RESAMPLERS_SOFT = 100000\nint context AL_DEFAULT_RESAMPLER_SOFT = 99999\n"
         "stringi context AL_RESAMPLER_NAME_SOFT = numbered 100000 \"R\"",
         {"\nAvailable resamplers:\n    R0\n    R1\n", "\n    R99998\n    R99999 *\nEFX version: "},
         {"R0 *"}},
        {"ResamplerDefaultNegative",
         "int context AL_DEFAULT_RESAMPLER_SOFT = -1",
         {"\n    Nearest\n    Linear\n"},
         {" *\n"}},
        {"ExtremeVersionsAndSends",
         "int nodevice ALC_MAJOR_VERSION = -1\nint device ALC_MINOR_VERSION = " + std::to_string(INT_MIN) +
             "\nint device ALC_EFX_MAJOR_VERSION = " + std::to_string(INT_MAX) +
             "\nint device ALC_MAX_AUXILIARY_SENDS = -7",
         {"ALC version: -1.1\n", "ALC version: 1." + std::to_string(INT_MIN) + "\n",
          "EFX version: " + std::to_string(INT_MAX) + ".0\nMax auxiliary sends: -7\n"}},

        // Every consulted extension present, no entry point behind either.
        {"EntryPointsMissing",
         "proc alcGetStringiSOFT = missing\nproc alGetStringiSOFT = missing",
         {"Available HRTFs:\n    (null)\n    (null)\nOpenAL", "Available resamplers:\n    (null)\n    (null) *\n"}},

        // Sizes a library could never sensibly return.
        {"MegabyteDeviceName",
         "string nodevice ALC_ALL_DEVICES_SPECIFIER = repeat 1048576 \"n\" \"\\0Other\\0\"\n"
         "string device ALC_ALL_DEVICES_SPECIFIER = repeat 1048576 \"n\"",
         {"Available playback devices:\n    " + longName(1048576) + "\n    Other\n",
          "\n** Info for device \"" + longName(1048576) + "\" **\n"}},
        {"MegabyteExtensionString",
         "string device ALC_EXTENSIONS = repeat 80000 \"ALC_EXT_abcdefgh \"",
         {"ALC extensions:\n    ALC_EXT_abcdefgh, ALC_EXT_abcdefgh, ", "ALC_EXT_abcdefgh\nAvailable HRTFs:"},
         {},
         [](const std::string &out) { expectWrappedBlock(out, "ALC extensions:", 80000); }},
        {"MegabyteSingleExtension",
         "string context AL_EXTENSIONS = repeat 1048576 \"x\"",
         {"OpenAL extensions:\n    " + std::string(1048576, 'x') + "\nAvailable resamplers:"}},

        // Bytes that are not UTF-8 pass through untouched.
        {"NotUtf8",
         "string nodevice ALC_ALL_DEVICES_SPECIFIER = \"\\xff\\xfe\\xc0\\x80\\0\"\n"
         "string device ALC_ALL_DEVICES_SPECIFIER = \"\\xff\\xfe\\xc0\\x80\"\n"
         "stringi device ALC_HRTF_SPECIFIER_SOFT 0 = \"\\xed\\xa0\\x80\"",
         {"Available playback devices:\n    \xff\xfe\xc0\x80\n", "** Info for device \"\xff\xfe\xc0\x80\" **\n",
          "Available HRTFs:\n    \xed\xa0\x80\n"}},
    };

    // Each error code at each check point, raised by the query group that
    // the check follows.
    struct Check {
        int number;
        bool al;
        const char *raise;
        const char *suppressed; // the value line the error replaces, if any
    };
    const Check checks[] = {
        {205, false, "alcGetIntegerv ALC_MAJOR_VERSION #1", "Line In\nALC version: "},
        {199, false, "alcGetString ALC_ALL_DEVICES_SPECIFIER #2", nullptr},
        {205, false, "alcGetIntegerv ALC_MINOR_VERSION #2", "**\nALC version: "},
        {211, false, "alcGetString ALC_EXTENSIONS", nullptr},
        {241, false, "alcGetIntegerv ALC_NUM_HRTF_SPECIFIERS_SOFT", nullptr},
        {251, true, "alGetString AL_RENDERER", nullptr},
        {283, true, "alGetInteger AL_NUM_RESAMPLERS_SOFT", nullptr},
        {319, false, "alcGetIntegerv ALC_EFX_MAJOR_VERSION", "EFX version: "},
        {322, false, "alcGetIntegerv ALC_MAX_AUXILIARY_SENDS", "Max auxiliary sends: "},
    };
    struct Code {
        int value;
        const char *hex;
        const char *alcText;
        const char *alText;
    };
    const Code codes[] = {
        {0xA001, "0xa001", "Invalid Device", "Invalid Name"},
        {0xA002, "0xa002", "Invalid Context", "Invalid Enum"},
        {0xA003, "0xa003", "Invalid Enum", "Invalid Value"},
        {0xA004, "0xa004", "Invalid Value", "Invalid Operation"},
        {0xA005, "0xa005", "Out of Memory", "Out of Memory"},
        {1, "0x1", "(null)", "(null)"},
        {-1, "0xffffffff", "(null)", "(null)"},
    };
    for (const Check &check : checks) {
        for (const Code &code : codes) {
            Row row;
            row.name = "Error" + std::string(code.hex + 2) + "At" + std::to_string(check.number) +
                       (check.number == 205 ? std::string(check.raise).back() == '1' ? "NoDevice" : "Device" : "");
            row.scenario = "raise " + std::string(check.raise) + " = " + std::to_string(code.value);
            const std::string line = std::string(check.al ? "OpenAL Error: " : "ALC Error: ") +
                                     (check.al ? code.alText : code.alcText) + " (" + code.hex + "), @ " +
                                     std::to_string(check.number) + "\n";
            row.inOrder = {line};
            if (check.suppressed)
                row.absent = {check.suppressed};
            row.check = [line](const std::string &out) {
                EXPECT_EQ(out.find(line), out.rfind(line)) << "reported twice";
                EXPECT_EQ(std::count(out.begin(), out.end(), '@'), 1) << "an error line too many";
            };
            r.push_back(row);
        }
    }
    return r;
}

class Matrix : public ::testing::TestWithParam<Row> {};

TEST_P(Matrix, ReportStaysTrue)
{
    const Row &row = GetParam();
    std::string log;
    const RunResult run = runOverBase(row.scenario, {}, log);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::size_t at = 0;
    for (const std::string &fragment : row.inOrder) {
        const std::size_t found = run.out.find(fragment, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << fragment.substr(0, 200);
        if (found != std::string::npos)
            at = found + fragment.size();
    }
    for (const std::string &fragment : row.absent)
        EXPECT_EQ(run.out.find(fragment), std::string::npos) << "should be absent: " << fragment;
    if (row.check)
        row.check(run.out);
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Answers, Matrix, ::testing::ValuesIn(rows()), rowName<Row>);

// A report that cannot be written is a failure, with one line saying why.
TEST(WriteFailure, IsAnErrorNamingTheCause)
{
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"--help"}};
    for (const auto &args : argumentLists) {
        SCOPED_TRACE(args.empty() ? "report" : "usage line");
        std::string log;
        const RunResult run =
            runWithScenario(GOLDEN_DIR "/complete.scenario", args, log, {.out = StdoutTo::failingFile});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "alreport: write error on standard output: File too large\n");
    }
}

// Like cat, a reader that went away ends the run: by the signal when it has
// its default action, without a word; where it is ignored, with status 1 and
// the reason.
TEST(ClosedPipe, EndsTheRun)
{
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore ? "SIGPIPE ignored" : "SIGPIPE default");
        std::string log;
        const RunResult run = runWithScenario(GOLDEN_DIR "/complete.scenario", {}, log,
                                              {.out = StdoutTo::closedPipe, .ignoreSigpipe = ignore});
        EXPECT_EQ(run.err, ignore ? "alreport: write error on standard output: Broken pipe\n" : "");
        EXPECT_EQ(run.status, ignore ? 1 : 128 + SIGPIPE);
    }
}

// A terminal that hung up fails every write, line by line as it is
// buffered there: the run still names the cause.
TEST(HungUpTerminal, IsAnErrorNamingTheCause)
{
    std::string log;
    const RunResult run = runWithScenario(GOLDEN_DIR "/complete.scenario", {}, log, {.out = StdoutTo::hungUpTerminal});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "alreport: write error on standard output: Input/output error\n");
    checkReleaseRules(log);
}

// A non-blocking output is waited on until it has room, as a blocking one
// would be: a reader who starts late, or reads a little at a time, gets the
// whole report, and the run succeeds.
TEST(NonBlockingOutput, AReaderWhoReadsGetsTheWholeReport)
{
    const std::string whole = completeReport();
    for (const std::size_t room : {std::size_t{0}, std::size_t{60}, std::size_t{900}, whole.size() - 1, whole.size()}) {
        SCOPED_TRACE("a pipe with room for " + std::to_string(room) + " bytes, read after a second");
        std::string log;
        const RunResult run = runOverBase("", {}, log, {.out = StdoutTo::slowReader, .outRoom = room});
        expectWholeReport(run, whole, log);
    }
}

// A report far larger than the pipe, whose lines are alreport's own but for
// the library's null names, read 512 bytes at a time once the pipe is full.
TEST(NonBlockingOutput, ATricklingReaderGetsAHugeReport)
{
    const std::string scenario = "int device ALC_NUM_HRTF_SPECIFIERS_SOFT = 20000\n"
                                 "stringi device ALC_HRTF_SPECIFIER_SOFT = \"\\0\"";
    std::string log;
    const std::string whole = runOverBase(scenario, {}, log).out;
    ASSERT_GT(whole.size(), 200000U);
    const RunResult run = runOverBase(scenario, {}, log, {.out = StdoutTo::tricklingReader});
    expectWholeReport(run, whole, log);
}

// A terminal left raw and non-blocking, read late, while the library stalls
// in the middle of a long list whose last name is empty: every byte of the
// terminal's form arrives, in order.
TEST(NonBlockingOutput, ALateTerminalGetsTheWholeReport)
{
    const std::string names = "int device ALC_NUM_HRTF_SPECIFIERS_SOFT = 4200\n"
                              "stringi device ALC_HRTF_SPECIFIER_SOFT = numbered 4199 \"HRTF \\x1b\"\n"
                              "stringi device ALC_HRTF_SPECIFIER_SOFT 4199 = \"\"\n";
    std::string log;
    const std::string whole = runOverBase(names, {}, log, {.out = StdoutTo::terminal}).out;
    ASSERT_GT(whole.size(), 20000U);
    const RunResult run = runOverBase(names + "block alcGetStringiSOFT 3700 = 2", {}, log,
                                      {.out = StdoutTo::lateTerminal, .lateReadSeconds = 1.5});
    expectWholeReport(run, whole, log);
}

// A disk that the report fills ends the report at the write that failed,
// even when it has room again before the run ends (while the device is
// being closed, the one call still made), and with no file descriptor left
// to open: the reader has the report up to that write and nothing after it,
// and the run says why.
TEST(FullDisk, EndsTheReportAtTheFirstFailedWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, for a small disk of the test's own";
    // A mount namespace of the test's own: the small disk is seen by this
    // test and the run it starts, and goes with them.
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    const TempDir dir;
    const std::string disk = dir.path + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
    ASSERT_EQ(mount("alreport-test", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    const std::string scenario = hrtfNames(2000) + "block alcCloseDevice = 1";
    std::string log;
    const std::string whole = runOverBase(scenario, {}, log).out;
    ASSERT_GT(whole.size(), 20000U);
    for (const unsigned openFiles : {0U, 4U}) {
        SCOPED_TRACE(openFiles ? "at most 4 open files" : "no limit on open files");
        // Room for 8 KiB of the report; the rest goes while the device is
        // being closed, so a later write would fit.
        const std::string filler = disk + "/filler";
        writeFile(filler, std::string(56 * 1024, '#'));
        // LeakSanitizer, where the build has it, needs files of its own at
        // the end, which the limit leaves it none of.
        const RunResult run = runOverBase(scenario, {}, log,
                                          {.env = {"FAKE_OPENAL_REMOVE=" + filler, "ASAN_OPTIONS=detect_leaks=0"},
                                           .outPath = disk + "/report",
                                           .openFiles = openFiles});
        EXPECT_EQ(access(filler.c_str(), F_OK), -1) << "the disk never had room again";
        EXPECT_GT(run.out.size(), 0U);
        EXPECT_LT(run.out.size(), whole.size());
        EXPECT_TRUE(whole.compare(0, run.out.size(), run.out) == 0) << "not the start of the report";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "alreport: write error on standard output: No space left on device\n");
        checkReleaseRules(log);
        unlink((disk + "/report").c_str());
    }
    umount2(disk.c_str(), MNT_DETACH);
}

} // namespace
