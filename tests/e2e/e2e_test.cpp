// Runs the real alreport binary against the stand-in library, one case per
// golden/<case>.scenario: standard output must equal golden/<case>.txt byte
// for byte, the exit status must match the scenario's `status` line (0 when
// absent), standard error must stay empty, and where golden/<case>.calls
// exists the library calls must equal it line for line. Every run's calls
// are also held to the release rules (see fake_run.h).
//
// ALREPORT_UPDATE_GOLDEN=1 rewrites the golden files from the current
// output; review the diff before committing it.

#include "e2e/fake_run.h"
#include "fake/scenario_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

namespace {

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string argv0;
    int status = 0;
};

std::vector<std::string> scenarioNames()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(GOLDEN_DIR)) {
        while (dirent *entry = readdir(dir)) {
            const std::string file = entry->d_name;
            const std::string suffix = ".scenario";
            if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(file.substr(0, file.size() - suffix.size()));
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string goldenPath(const std::string &name, const char *suffix)
{
    return std::string(GOLDEN_DIR) + "/" + name + suffix;
}

// The runner's own keys; the library's keys are the stand-in's affair.
Case readCase(const std::string &name)
{
    Case c{name, {}, {}, 0};
    std::istringstream lines(readFile(goldenPath(name, ".scenario")));
    std::string line;
    while (std::getline(lines, line)) {
        const char *p = line.c_str();
        scenario_text::skipSpace(p);
        if (std::strncmp(p, "args", 4) == 0 && (p[4] == ' ' || p[4] == '=')) {
            p = std::strchr(p, '=') + 1;
            if (const char *error = scenario_text::parseQuotedList(p, c.args))
                ADD_FAILURE() << name << ": args: " << error;
        } else if (std::strncmp(p, "argv0", 5) == 0) {
            p = std::strchr(p, '=') + 1;
            if (const char *error = scenario_text::parseQuoted(p, c.argv0))
                ADD_FAILURE() << name << ": argv0: " << error;
        } else if (std::strncmp(p, "status", 6) == 0) {
            c.status = std::atoi(std::strchr(p, '=') + 1);
        }
    }
    return c;
}

bool fileExists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

class Golden : public ::testing::TestWithParam<std::string> {};

TEST_P(Golden, MatchesReport)
{
    const Case c = readCase(GetParam());
    std::string log;
    const RunResult run = runWithScenario(goldenPath(c.name, ".scenario"), c.args, log, {.argv0 = c.argv0});

    const char *update = std::getenv("ALREPORT_UPDATE_GOLDEN");
    if (update && *update == '1') {
        writeFile(goldenPath(c.name, ".txt"), run.out);
        if (fileExists(goldenPath(c.name, ".calls")))
            writeFile(goldenPath(c.name, ".calls"), log);
    }

    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "");
    const std::string expected = readFile(goldenPath(c.name, ".txt"));
    EXPECT_TRUE(fileExists(goldenPath(c.name, ".txt"))) << "no golden output for " << c.name;
    // Byte for byte; the long-output cases would drown a plain diff.
    if (expected.size() + run.out.size() < 20000)
        EXPECT_EQ(run.out, expected);
    else
        EXPECT_TRUE(run.out == expected) << "output differs (" << run.out.size() << " bytes, expected "
                                         << expected.size() << ")";
    if (fileExists(goldenPath(c.name, ".calls")))
        EXPECT_EQ(log, readFile(goldenPath(c.name, ".calls")));
    checkReleaseRules(log);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Golden, ::testing::ValuesIn(scenarioNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// A report that cannot be written is a failure, with one line saying why.
TEST(WriteFailure, IsAnErrorNamingTheCause)
{
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"--help"}};
    for (const auto &args : argumentLists) {
        SCOPED_TRACE(args.empty() ? "report" : "usage line");
        std::string log;
        const RunResult run = runWithScenario(goldenPath("complete", ".scenario"), args, log, {.failWrites = true});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "alreport: write error on standard output: File too large\n");
    }
}

} // namespace
