// SPDX-License-Identifier: MIT
// What the man page's ENVIRONMENT says that alreport reads of its own: no
// file but the state of its run and of its watching process, in /proc and
// in the run's cgroup's record of a freeze, which the watch for a stuck
// call reads. The files that its own code opens (told by own_opens.cpp, which
// leaves out what the libraries it loads open) are those, on the real
// library's null output, for the default device and for one named, and on
// the stand-in library on a terminal, with a call that waits.

#include "e2e/fake_run.h"

#include "docs/situation.h"
#include "support/rows.h"
#include "support/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

struct OpensRow : NamedRow {
    std::function<RunResult(const std::vector<std::string> &env)> run;
    // The run waits on the library long enough for the watch's notice, so
    // that the watch has surely read the run's state by then.
    bool watched;
};

const OpensRow opensRows[] = {
    {"NullOutput", [](const std::vector<std::string> &env) { return Situation().real("null", {}, {.env = env}); },
     false},
    {"NamedDevice",
     [](const std::vector<std::string> &env) { return Situation().real("null", {"No Output"}, {.env = env}); }, false},
    {"StandInOnATerminalWithAStuckCall",
     [](const std::vector<std::string> &env) {
         std::vector<std::string> locale = env;
         locale.emplace_back("LC_ALL=C.UTF-8");
         std::string log;
         return runOverBase("block alcOpenDevice = 6", {}, log, {.env = locale, .out = StdoutTo::terminal});
     },
     true},
};

class OwnFiles : public ::testing::TestWithParam<OpensRow> {};

TEST_P(OwnFiles, AreTheRunsStateInProcAlone)
{
    const TempDir folder;
    const std::string opened = folder.path + "/opened";
    const RunResult run = GetParam().run({"LD_PRELOAD=" OWN_OPENS_LIBRARY, "OWN_OPENS=" + opened});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> files = linesOf(readFile(opened));
    const std::regex state("/proc/(self|[0-9]+)/(stat|cgroup|mountinfo|schedstat)|"
                           "/sys/fs/cgroup/.*/(cgroup\\.events|freezer\\.state)");
    for (const std::string &file : files)
        EXPECT_TRUE(std::regex_match(file, state)) << file;
    if (GetParam().watched) {
        // The watch's process opens its own state, to learn which process
        // is the run in the mounted /proc, and then the run's.
        ASSERT_NE(run.err.find("no answer from the library for 5 seconds"), std::string::npos) << run.err;
        ASSERT_FALSE(files.empty());
        EXPECT_EQ(files[0], "/proc/self/stat");
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string &file) {
            return std::regex_match(file, std::regex("/proc/[0-9]+/stat"));
        })) << readFile(opened);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, OwnFiles, ::testing::ValuesIn(opensRows), rowName<OpensRow>);

} // namespace
