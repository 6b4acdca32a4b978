// SPDX-License-Identifier: MIT
// What the command line changes, and nothing else: each row names the
// arguments, the open call they must lead to and the outcome, and the rest
// of the output and of the calls must be those of the complete golden case
// (or of the failed default open) byte for byte.

#include "e2e/fake_run.h"

#include "support/rows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Outcome { Report, OpenFailure, Usage };

struct ArgumentCase : NamedRow {
    std::vector<std::string> args;
    std::string argv0;    // the program path as given; the binary's own when empty
    std::string scenario; // lines after the realistic base
    std::string openCall; // the open call the log must hold
    Outcome outcome;
};

const ArgumentCase argumentCases[] = {
    {"CaptureNameOpensLikeAnyOther", {"Line In"}, "", "", "alcOpenDevice(\"Line In\") = dev1", Outcome::Report},
    {"EmptyArgumentIsANameNotTheDefault", {""}, "", "open = any", "alcOpenDevice(\"\") = dev1", Outcome::Report},
    {"OnlyTheFirstArgumentCounts",
     {"--helpme", "--help"},
     "",
     "",
     "alcOpenDevice(\"--helpme\") = null",
     Outcome::OpenFailure},
    {"UpperCaseHelpIsADevice", {"--HELP"}, "", "", "alcOpenDevice(\"--HELP\") = null", Outcome::OpenFailure},
    {"HelpNamesTheProgramPathAsGiven", {"--help", "ignored"}, "./bin dir/al%sreport", "", "", Outcome::Usage},
    {"ShortHelp", {"-h"}, "alreport", "", "", Outcome::Usage},
};

std::string replaceLine(std::string text, const std::string &line, const std::string &with)
{
    const std::size_t at = text.find(line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos)
        text.replace(at, line.size(), with);
    return text;
}

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, ChangeOnlyTheOpenCallAndTheOutcome)
{
    const ArgumentCase &c = GetParam();
    std::string log;
    const RunResult run = runOverBase(c.scenario, c.args, log, {.argv0 = c.argv0});

    EXPECT_EQ(run.err, "");
    checkReleaseRules(log);
    const std::string golden = GOLDEN_DIR "/";
    switch (c.outcome) {
    case Outcome::Report:
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, readFile(golden + "complete.txt"));
        EXPECT_EQ(log, replaceLine(readFile(golden + "complete.calls"), "alcOpenDevice(null) = dev1", c.openCall));
        break;
    case Outcome::OpenFailure:
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out,
                  replaceLine(readFile(golden + "open_failure_default.txt"), "!!! Failed to open default device !!!",
                              "!!! Failed to open " + c.args[0] + " !!!"));
        EXPECT_EQ(log, replaceLine(readFile(golden + "open_failure_default.calls"), "alcOpenDevice(null) = null",
                                   c.openCall));
        break;
    case Outcome::Usage:
        // Nothing is asked of the library before the usage line.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "Usage: " + c.argv0 + " [playback device]\n");
        EXPECT_EQ(log, "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Arguments, ::testing::ValuesIn(argumentCases), rowName<ArgumentCase>);

// A program path is text from outside too (a folder unpacked from an
// archive): on a terminal it is shown as the report's names are, elsewhere
// as it is.
TEST(Usage, ProgramPathIsShownVisiblyOnATerminal)
{
    const std::string path = "./x\x1b]0;TITLE\x07\\/alreport";
    std::string log;
    const RunResult shown =
        runOverBase("", {"-h"}, log, {.argv0 = path, .env = {"LC_ALL=C.UTF-8"}, .out = StdoutTo::terminal});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "Usage: ./x\\x1b]0;TITLE\\x07\\\\/alreport [playback device]\n");
    const RunResult redirected = runOverBase("", {"-h"}, log, {.argv0 = path});
    EXPECT_EQ(redirected.out, "Usage: " + path + " [playback device]\n");
}

// What a terminal obeys depends on its locale: one that cannot be loaded
// says nothing of UTF-8, and is given only ASCII, as one that is not UTF-8.
TEST(Usage, LocaleThatDoesNotLoadGetsOnlyAscii)
{
    const std::string path = "./K\xc3\xbc"
                             "che/alreport";
    for (const char *locale : {"LC_ALL=C", "LC_ALL=xx_XX.UTF-8"}) {
        SCOPED_TRACE(locale);
        std::string log;
        const RunResult shown =
            runOverBase("", {"-h"}, log, {.argv0 = path, .env = {locale}, .out = StdoutTo::terminal});
        EXPECT_EQ(shown.out, "Usage: ./K\\xc3\\xbcche/alreport [playback device]\n");
    }
}

} // namespace
