// SPDX-License-Identifier: MIT
// The transcripts' runner itself: a transcript passes only where its lines
// stand for what its commands print, line for line, so that a changed, a
// missing or an extra line fails it, as much in a command's last line as
// in its first. Each case is a small page of its own, read, run in bash
// and compared as the guide's transcripts are.

#include "docs/transcripts.h"

#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The page's first line holds the marker inside a sentence. transcriptsOf takes a marker only
// where nothing but spaces comes before it on its line, so that line yields nothing and two
// transcripts remain.
TEST(TranscriptReading, TakesEachMarkedBlockWithItsReleaseAndServer)
{
    // In the first marker, "1.19" matches digits, dot, digits and becomes the release, "PipeWire"
    // becomes the server, and the remaining words are joined by a space into the name. The second
    // marker stands at column 3, so three characters are cut from each line of its block; only
    // after that cut is its closing fence recognised.
    const std::vector<Transcript> transcripts = transcriptsOf("Text that names <!-- run: nothing --> in a line.\n"
                                                              "<!-- run: two words 1.19 PipeWire -->\n"
                                                              "```\n"
                                                              "$ echo one\n"
                                                              "one\n"
                                                              "$ true\n"
                                                              "```\n"
                                                              "\n"
                                                              "1. In a list item:\n"
                                                              "\n"
                                                              "   <!-- run: indented -->\n"
                                                              "   ```\n"
                                                              "   mkdir here\n"
                                                              "   ```\n"
                                                              "After the list.\n");
    // Fatal on purpose: the checks below index both elements.
    ASSERT_EQ(transcripts.size(), 2U);
    EXPECT_EQ(transcripts[0].name, "two words");
    EXPECT_EQ(transcripts[0].release, "1.19");
    EXPECT_EQ(transcripts[0].server, "PipeWire");
    EXPECT_EQ(transcripts[0].lines, (std::vector<std::string>{"$ echo one", "one", "$ true"}));
    const std::vector<Step> steps = stepsOf(transcripts[0]);
    ASSERT_EQ(steps.size(), 2U);
    EXPECT_EQ(steps[0].command, "echo one");
    EXPECT_EQ(steps[0].printed, std::vector<std::string>{"one"});
    EXPECT_EQ(steps[1].command, "true");
    EXPECT_TRUE(steps[1].printed.empty());
    EXPECT_EQ(transcripts[1].name, "indented");
    EXPECT_EQ(transcripts[1].release, "");
    EXPECT_EQ(transcripts[1].server, "");
    EXPECT_EQ(transcripts[1].lines, std::vector<std::string>{"mkdir here"});
    // No line here starts with "$ ", so stepsOf drops them all. Empty steps are what tells
    // runCommands to paste the lines as a script.
    EXPECT_TRUE(stepsOf(transcripts[1]).empty()) << "a script has no steps";
}

struct RunnerRow : NamedRow {
    // A line that is just the closing fence would end the block early, as the test puts these
    // lines between fences.
    std::vector<std::string> block; // the transcript's lines
    bool passes;
};

// The doubled backslashes leave \n for bash's printf to expand, so this one command prints three
// lines.
const std::string threeLines = "$ printf 'one\\ntwo\\nthree\\n'";

// Where a row must fail, the block differs from the output in one respect. "…" stands for text
// within a single line, so after "one" it cannot cover both "two" and "three", while "..." can. In
// the last row, exit 3 ends the shared shell before the second mark is echoed: two steps meet one
// printed entry, and mismatches reports the differing counts.
const RunnerRow runnerRows[] = {
    {"EveryLine", {threeLines, "one", "two", "three"}, true},
    {"ChangedFirstLine", {threeLines, "One", "two", "three"}, false},
    {"ChangedLastLine", {threeLines, "one", "two", "three!"}, false},
    {"MissingMiddleLine", {threeLines, "one", "three"}, false},
    {"MissingLastLine", {threeLines, "one", "two"}, false},
    {"ExtraLastLine", {threeLines, "one", "two", "three", "four"}, false},
    {"ExtraFirstLine", {threeLines, "zero", "one", "two", "three"}, false},
    {"LinesLeftOut", {threeLines, "one", "..."}, true},
    {"LinesLeftOutBetween", {threeLines, "...", "three"}, true},
    {"TextLeftOut", {threeLines, "o…", "two", "…ee"}, true},
    {"TextLeftOutIsNoLineLeftOut", {threeLines, "one", "…"}, false},
    {"StandardErrorAsOne", {"$ echo out; echo err >&2", "out", "err"}, true},
    {"EachCommandAlone", {"$ echo a", "a", "$ echo b", "b"}, true},
    {"ALaterCommandChanged", {"$ echo a", "a", "$ echo b", "c"}, false},
    {"ALineOfTheNextCommand", {"$ echo a", "a", "b", "$ echo b"}, false},
    {"ALineOfThePreviousCommand", {"$ echo a", "$ echo b", "a", "b"}, false},
    {"ACommandThatEndsTheShell", {"$ exit 3", "$ echo after", "after"}, false},
};

class TranscriptRunner : public ::testing::TestWithParam<RunnerRow> {};

TEST_P(TranscriptRunner, PassesOnlyWhatTheCommandsPrint)
{
    // transcriptsOf starts reading two lines after the marker, so the opening fence must follow it
    // directly.
    std::string page = "<!-- run: case -->\n```\n";
    for (const std::string &line : GetParam().block)
        page += line + "\n";
    const std::vector<Transcript> transcripts = transcriptsOf(page + "```\n");
    ASSERT_EQ(transcripts.size(), 1U);
    const std::vector<Step> steps = stepsOf(transcripts[0]);
    const TempDir here;
    RunResult run;
    // The shell echoes a mark line before each command, and the output is split at those marks,
    // giving one entry for each command that was reached.
    const std::vector<std::string> printed =
        runCommands(transcripts[0], steps, "", {}, {.cwd = here.path, .timeoutSeconds = 20}, run);
    const std::vector<std::string> found = mismatches(steps, printed);
    // Compared with the row's flag in both directions, so a wrong block that is accepted fails
    // too. The exit status is left unchecked, since one row ends its shell with 3.
    EXPECT_EQ(found.empty(), GetParam().passes) << ::testing::PrintToString(found) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscriptRunner, ::testing::ValuesIn(runnerRows), rowName<RunnerRow>);

// A script is pasted whole, in the folder the commands run in.
TEST(TranscriptRunner, RunsAScriptWhole)
{
    const std::vector<Transcript> transcripts = transcriptsOf("<!-- run: script -->\n```\n"
                                                              "mkdir made\n"
                                                              "cd made\n"
                                                              "echo here > file\n"
                                                              "```\n");
    ASSERT_EQ(transcripts.size(), 1U);
    const TempDir here;
    RunResult run;
    // The returned list is ignored: a script echoes no marks, so its output is not split into
    // entries.
    runCommands(transcripts[0], stepsOf(transcripts[0]), "", {}, {.cwd = here.path, .timeoutSeconds = 20}, run);
    EXPECT_EQ(run.status, 0) << run.err;
    // Status 0 alone proves little, as it is that of the last command: had cd failed, echo would
    // still succeed and write the file one folder up. Finding it under made shows that the lines
    // shared one shell.
    EXPECT_EQ(readFile(here.path + "/made/file"), "here\n");
}

} // namespace
